#include "streaming/answer_part_stream.hpp"

#include <map>
#include <stdexcept>
#include <utility>

#include "json/token_document_parser.hpp"
#include "streaming/completion_accounting.hpp"
#include "streaming/event_reader.hpp"
#include "streaming/request_reader.hpp"
#include "support/growing_text.hpp"
#include "velmora/streaming/streaming_event.hpp"

namespace velmora::detail {

namespace {

using AnswerPart = LLM::AnswerPart;
using Parts = AsyncThrowingStream<AnswerPart>;
using StreamingEvent = LLM::OpenAI::StreamingResponses::StreamingEvent;
using EventType = StreamingEvent::EventType;

class AnswerPartSink final : public EventSink {
 public:
  AnswerPartSink(Parts::Continuation out, std::shared_ptr<LLM::Authorization::AuthorizationProvider> provider,
                 std::function<void(const std::string&)> onCompleted)
      : out_(std::move(out)), provider_(std::move(provider)), onCompleted_(std::move(onCompleted)) {}

  void event(StreamingEvent&& event) override {
    switch (event.kind()) {
      case StreamingEvent::Kind::delta: out_.yield(AnswerPart::text(std::move(event.delta().delta))); return;
      case StreamingEvent::Kind::functionCall: return functionCall(event.functionCall());
      case StreamingEvent::Kind::completed:
        recordCompletion(event.completed().response, *provider_);
        if (onCompleted_) onCompleted_(event.completed().response.id);
        return;
      default: return;
    }
  }

  void ended(std::exception_ptr error) noexcept override { out_.finish(std::move(error)); }

 private:
  struct Call {
    AnswerPart::Call call;
    GrowingText text;  // the arguments so far, shared by the call's parts
    TokenDocumentParser arguments;
    bool delivered = false;
  };

  void functionCall(const StreamingEvent::FunctionCallPayload& payload) {
    switch (payload.type) {
      case EventType::responseOutputItemAdded: {
        Call& started = calls_[payload.itemID];
        started.call = {payload.callID, payload.name, SharedText()};
        out_.yield(AnswerPart::callStarted(started.call));
        return;
      }
      case EventType::responseFunctionCallArgumentsDelta: {
        const auto found = calls_.find(payload.itemID);
        if (found == calls_.end()) return;
        Call& call = found->second;
        call.text.append(payload.arguments);
        call.call.arguments = call.text.text();
        out_.yield(AnswerPart::argumentsDelta(call.call, payload.arguments));
        if (call.delivered) return;
        const bool closed = call.arguments.feed(payload.arguments, [&](const std::string& key, const nlohmann::json& item) {
          out_.yield(AnswerPart::listItem(call.call, key, item));
        });
        if (closed) deliver(call);
        return;
      }
      default: {  // the item done: the whole call, as the server has it in the end
        Call& call = calls_[payload.itemID];
        if (call.delivered) return;
        call.call = {payload.callID, payload.name, std::string_view(payload.arguments)};
        deliver(call);
        return;
      }
    }
  }

  void deliver(Call& call) {
    call.delivered = true;
    out_.yield(AnswerPart::callArguments(call.call));
  }

  Parts::Continuation out_;
  std::shared_ptr<LLM::Authorization::AuthorizationProvider> provider_;
  std::function<void(const std::string&)> onCompleted_;
  std::map<std::string, Call> calls_;  // by item id
};

}  // namespace

AsyncThrowingStream<LLM::AnswerPart> openAnswerParts(const LLM::OpenAI::Responses::Request& request,
                                                     std::shared_ptr<LLM::Authorization::AuthorizationProvider> provider,
                                                     std::function<void(const std::string&)> onCompleted) {
  auto made = Parts::makeStream();
  if (!provider) {
    made.second.finish(std::make_exception_ptr(std::invalid_argument("an answer stream needs an authorization provider")));
    return std::move(made.first);
  }
  auto cancelRequest = openRequestReader(
      request, std::make_shared<AnswerPartSink>(made.second, std::move(provider), std::move(onCompleted)));
  made.second.onTermination([cancelRequest = std::move(cancelRequest)](StreamTermination termination) {
    if (termination == StreamTermination::cancelled) cancelRequest();
  });
  return std::move(made.first);
}

}  // namespace velmora::detail
