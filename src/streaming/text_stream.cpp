#include "streaming/text_stream.hpp"

#include <exception>
#include <mutex>
#include <utility>

#include "streaming/buffer_bound.hpp"
#include "streaming/completion_accounting.hpp"
#include "streaming/request_reader.hpp"

namespace velmora::detail {

namespace {

using TextStream = AsyncThrowingStream<std::string>;

// The feed behind the stream's handover: it sees each delta once the caller has it, on whichever thread
// handed it over. Its first failure stops it and is kept for the reader, which ends the stream with it.
class HandedFeed {
 public:
  explicit HandedFeed(std::function<void(std::string_view)> feed) : feed_(std::move(feed)) {}

  void operator()(const std::string& delta) noexcept {
    if (failure()) return;
    try {
      feed_(delta);
    } catch (...) {
      const std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
    }
  }

  std::exception_ptr failure() {
    const std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  std::function<void(std::string_view)> feed_;  // called one delta at a time (the stream's handover)
  std::mutex mutex_;
  std::exception_ptr failure_;
};

class TextStreamSink final : public EventSink {
 public:
  TextStreamSink(TextStream::Continuation out, std::function<void(std::string_view)> feed,
                 std::shared_ptr<LLM::Authorization::AuthorizationProvider> accounting)
      : out_(std::move(out)), accounting_(std::move(accounting)) {
    bound_.limit(out_);
    if (!feed) return;
    // The handover holds the feed, not the sink: the stream's state must not keep its own producer alive.
    feed_ = std::make_shared<HandedFeed>(std::move(feed));
    out_.afterHandover([feed = feed_](const std::string& delta) { (*feed)(delta); });
  }

  void event(StreamingEvent&& event) override {
    switch (event.kind()) {
      case StreamingEvent::Kind::delta: {
        const std::string& text = event.delta().delta;
        if (!out_.yield(text)) bound_.refused(BufferBound::weight(text));
        if (feed_) {
          if (auto failure = feed_->failure()) std::rethrow_exception(failure);
        }
        return;
      }
      case StreamingEvent::Kind::completed:
        if (accounting_) recordCompletion(event.completed().response, *accounting_);
        return;
      default: return;
    }
  }

  void ended(std::exception_ptr error) noexcept override {
    if (!error && feed_) error = feed_->failure();
    out_.finish(std::move(error));
  }

 private:
  TextStream::Continuation out_;
  BufferBound bound_;
  std::shared_ptr<HandedFeed> feed_;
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
