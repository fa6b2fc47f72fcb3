#include "streaming/text_stream.hpp"

#include <utility>

#include "streaming/completion_accounting.hpp"
#include "streaming/request_reader.hpp"

namespace velmora::detail {

namespace {

using TextStream = AsyncThrowingStream<std::string>;

class TextStreamSink final : public EventSink {
 public:
  TextStreamSink(TextStream::Continuation out, std::function<void(std::string_view)> feed,
                 std::shared_ptr<LLM::Authorization::AuthorizationProvider> accounting)
      : out_(std::move(out)), feed_(std::move(feed)), accounting_(std::move(accounting)) {}

  void event(StreamingEvent&& event) override {
    switch (event.kind()) {
      case StreamingEvent::Kind::delta: {
        const std::string& text = event.delta().delta;
        out_.yield(text);
        if (feed_) feed_(text);
        return;
      }
      case StreamingEvent::Kind::completed:
        if (accounting_) recordCompletion(event.completed().response, *accounting_);
        return;
      default: return;
    }
  }

  void ended(std::exception_ptr error) noexcept override { out_.finish(std::move(error)); }

 private:
  TextStream::Continuation out_;
  std::function<void(std::string_view)> feed_;
  std::shared_ptr<LLM::Authorization::AuthorizationProvider> accounting_;
};

}  // namespace

RequestStream<std::string> openTextStream(const LLM::OpenAI::Responses::Request& request,
                                          std::function<void(std::string_view)> feed,
                                          std::shared_ptr<LLM::Authorization::AuthorizationProvider> accounting) {
  auto made = TextStream::makeStream();
  auto cancelRequest = openRequestReader(
      request, std::make_shared<TextStreamSink>(std::move(made.second), std::move(feed), std::move(accounting)));
  return RequestStream<std::string>(std::move(made.first), std::move(cancelRequest));
}

}  // namespace velmora::detail
