#include "streaming/event_stream.hpp"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "streaming/buffer_bound.hpp"
#include "streaming/event_reader.hpp"
#include "velmora/streaming/streaming_driver.hpp"

namespace velmora::detail {

namespace {

// Delivers a reader's events into a stream and, for an opener that waits, tells it how the opening
// went.
class EventStreamSink final : public EventSink {
 public:
  explicit EventStreamSink(EventStream::Continuation out) : out_(std::move(out)) { bound_.limit(out_); }

  void opened() override {
    {
      std::lock_guard lock(mutex_);
      opened_ = true;
    }
    changed_.notify_all();
  }

  void event(StreamingEvent&& event) override {
    const std::size_t weight = BufferBound::weight(event);
    if (!out_.yield(std::move(event))) bound_.refused(weight);
  }

  void ended(std::exception_ptr error) noexcept override {
    {
      std::lock_guard lock(mutex_);
      // Only a failure before the head is an opening error: a 401 is rethrown to a waiting opener,
      // while a connection lost after a 200 reaches the stream's consumer alone.
      if (!opened_) openingError_ = error;
      done_ = true;
    }
    out_.finish(std::move(error));
    changed_.notify_all();
  }

  // Blocks until the head has arrived or the stream has ended without it; rethrows its error then.
  void waitUntilOpened() {
    std::unique_lock lock(mutex_);
    // A refused duplicate ends the sink on this same thread before the wait begins; the predicate
    // then finds done_ set and does not block.
    changed_.wait(lock, [this] { return opened_ || done_; });
    if (openingError_) std::rethrow_exception(openingError_);
  }

 private:
  EventStream::Continuation out_;
  BufferBound bound_;  // the loop thread's once the transfer has started
  std::mutex mutex_;
  std::condition_variable changed_;
  bool opened_ = false;
  bool done_ = false;
  std::exception_ptr openingError_;
};

}  // namespace

OpenedEventStream submitCancellableEventStream(const HTTPRequest& request, const LLM::Authorization& authorization,
                                               StreamingTaskCache::Key key) {
  if (insideEventReader()) {
    throw std::logic_error("a stream cannot be opened and waited for inside a stream's callback");
  }
  auto made = EventStream::makeStream();
  const auto sink = std::make_shared<EventStreamSink>(std::move(made.second));
  const auto reader = openEventReader(request, authorization, key, sink);
  sink->waitUntilOpened();
  return {std::move(made.first), [key, reader] { StreamingTaskCache::shared().cancelTask(key, reader); }};
}

EventStream submitEventStream(const HTTPRequest& request, const LLM::Authorization& authorization,
                              StreamingTaskCache::Key key) {
  return std::move(submitCancellableEventStream(request, authorization, key).stream);
}

}  // namespace velmora::detail
