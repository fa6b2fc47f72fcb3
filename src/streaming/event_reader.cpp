#include "streaming/event_reader.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "streaming/event_data_decoder.hpp"
#include "streaming/event_stream_parser.hpp"
#include "transport/call_policy.hpp"
#include "transport/http_transport.hpp"
#include "velmora/detail/openai/openai_transport.hpp"
#include "velmora/openai/openai_error.hpp"
#include "velmora/openai/url_error.hpp"
#include "velmora/support/logging.hpp"

namespace velmora::detail {

namespace {

using StreamingEvent = LLM::OpenAI::StreamingResponses::StreamingEvent;

thread_local bool inReaderCallback = false;

constexpr const char* kCutShort =
    "the answer was cut short: the event stream ended without response.completed, response.failed or "
    "response.incomplete";

// Marks the thread as inside a reader's callback for the scope.
class ReaderCallbackScope {
 public:
  ReaderCallbackScope() noexcept : outer_(std::exchange(inReaderCallback, true)) {}
  ~ReaderCallbackScope() { inReaderCallback = outer_; }
  ReaderCallbackScope(const ReaderCallbackScope&) = delete;
  ReaderCallbackScope& operator=(const ReaderCallbackScope&) = delete;

 private:
  bool outer_;
};

// The body reader of one stream. The transfer's callbacks own it; it owns the transfer until the
// transfer completes, and the cache reaches it through a weak handle.
class EventReader : public std::enable_shared_from_this<EventReader> {
 public:
  EventReader(StreamingTaskCache::Key key, std::shared_ptr<EventSink> sink) : key_(key), sink_(std::move(sink)) {}

  // Made once the reader is owned by a shared_ptr.
  StreamingTaskCache::TaskHandle makeHandle() {
    handle_.emplace([weak = weak_from_this()] {
      if (const auto reader = weak.lock()) reader->cancel();
    });
    return *handle_;
  }

  LineCallbacks callbacks() {
    auto self = shared_from_this();
    return LineCallbacks{
        [self](const HTTPResponse& response) {
          const ReaderCallbackScope scope;
          self->response(response);
        },
        [self](std::string_view line) {
          const ReaderCallbackScope scope;
          self->line(line);
        },
        [self](std::optional<URLError> error) {
          const ReaderCallbackScope scope;
          self->complete(std::move(error));
        },
    };
  }

  // Takes the running transfer; a cancel asked for before this reaches it now.
  void adopt(StreamingTransfer transfer) {
    std::unique_lock lock(mutex_);
    if (transferDone_) {
      lock.unlock();
      return;  // `transfer` goes here: it has finished, so nothing waits
    }
    transfer_ = std::move(transfer);
    if (cancelRequested_) transfer_.cancel();
  }

  void cancel() noexcept {
    std::lock_guard lock(mutex_);
    cancelRequested_ = true;
    if (transfer_) transfer_.cancel();
  }

  // Once: the reader leaves the cache, then the sink learns the end.
  void end(std::exception_ptr error) noexcept {
    if (ended_) return;
    ended_ = true;
    StreamingTaskCache::shared().removeTask(key_, *handle_);
    const auto sink = std::move(sink_);
    sink->ended(std::move(error));
  }

 private:
  void response(const HTTPResponse& response) {
    if (ended_) return;
    if (response.statusCode != 200) {
      rejectedStatus_ = response.statusCode;  // the body is not read
      cancel();
      return;
    }
    sink_->opened();
  }

  void line(std::string_view line) noexcept {
    if (ended_ || rejectedStatus_) return;
    if (answered_) return readOff(line);
    std::exception_ptr failure;
    try {
      events_.line(line, [this](std::string_view name, std::string& data) { event(name, data); });
    } catch (...) {
      failure = std::current_exception();
    }
    fail(std::move(failure));
  }

  void event(std::string_view name, std::string& data) {
    if (auto event = decodeEvent(name, data, scanner_)) {
      // The completed response is the answer's end (the failure events end the stream as they throw).
      answered_ = event->kind() == StreamingEvent::Kind::completed;
      sink_->event(std::move(*event));
    }
  }

  // Ends the stream with `failure`, if there is one, and stops the transfer. Called only once the
  // handler has let go of the exception (see scripts/tsan.supp).
  void fail(std::exception_ptr failure) noexcept {
    if (!failure) return;
    end(std::move(failure));
    cancel();
  }

  // What a server sends after the answer's end is neither delivered nor accounted (a second completed
  // response would hand over a second cost token): it is read to the body's end and left there.
  void readOff(std::string_view line) {
    if (line.empty() || toldOfReadOff_) return;
    toldOfReadOff_ = true;
    velmoraLog().debug("The stream went on after response.completed: what follows is read off and ignored");
  }

  void complete(std::optional<URLError> error) noexcept {
    StreamingTransfer finished;  // let go of here, on the loop thread, where nothing waits for it
    {
      std::lock_guard lock(mutex_);
      transferDone_ = true;
      finished = std::move(transfer_);
    }
    if (!ended_ && !rejectedStatus_ && !error && !answered_) {
      std::exception_ptr failure;
      try {
        events_.finish([this](std::string_view name, std::string& data) { event(name, data); });
      } catch (...) {
        failure = std::current_exception();
      }
      fail(std::move(failure));
    }
    if (rejectedStatus_) {
      end(std::make_exception_ptr(URLError::rejectedReply(*rejectedStatus_, std::nullopt)));
    } else if (error) {
      end(std::make_exception_ptr(std::move(*error)));
    } else if (!answered_) {
      // A body that ends before the answer's end is a cut answer, not a short one.
      end(std::make_exception_ptr(URLError(URLError::Code::networkConnectionLost, kCutShort)));
    } else {
      end(nullptr);
    }
  }

  const StreamingTaskCache::Key key_;
  std::shared_ptr<EventSink> sink_;
  std::optional<StreamingTaskCache::TaskHandle> handle_;

  // The loop thread's, once the transfer has started (before, the opener's).
  EventStreamParser events_{EventLineScanner::kPadding, EventLineScanner::kRetainedBytes};
  EventLineScanner scanner_;
  std::optional<int> rejectedStatus_;
  bool answered_ = false;  // response.completed has come
  bool toldOfReadOff_ = false;
  bool ended_ = false;

  std::mutex mutex_;
  StreamingTransfer transfer_;
  bool cancelRequested_ = false;
  bool transferDone_ = false;
};

}  // namespace

StreamingTaskCache::TaskHandle openEventReader(const HTTPRequest& request, const LLM::Authorization& authorization,
                                               StreamingTaskCache::Key key, std::shared_ptr<EventSink> sink) {
  auto reader = std::make_shared<EventReader>(key, std::move(sink));
  const auto handle = reader->makeHandle();
  if (!StreamingTaskCache::shared().addTask(handle, key)) {
    reader->end(std::make_exception_ptr(OpenAIError::duplicateRequest()));
    return handle;
  }
  StreamingTransfer transfer;
  std::exception_ptr failure;
  try {
    // Asks for what the reader reads, unless the request names what it accepts itself.
    HTTPRequest streamed = request;
    if (streamed.headers.count("Accept") == 0) streamed.headers.add("Accept", "text/event-stream");
    const auto settings = transferSettings(CallPolicy::streamed, bypassesProxy(authorization), request.callSettings);
    transfer = streamLines(streamed, settings, reader->callbacks());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    reader->end(std::move(failure));
    return handle;
  }
  reader->adopt(std::move(transfer));
  return handle;
}

bool insideEventReader() noexcept { return inReaderCallback; }

}  // namespace velmora::detail
