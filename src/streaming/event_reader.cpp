#include "streaming/event_reader.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "streaming/event_data_decoder.hpp"
#include "streaming/event_stream_parser.hpp"
#include "transport/call_policy.hpp"
#include "transport/http_transport.hpp"
#include "transport/refused_reply.hpp"
#include "transport/retry.hpp"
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
        [self](std::string_view body) {
          const ReaderCallbackScope scope;
          self->refusedBody_ = nlohmann::json::parse(body, nullptr, false);
        },
    };
  }

  // Keeps what sending `request` again takes: after a refusal or failure before the first event, as the
  // retry policy of `settings` allows, and once in the public wire format when `publicFormatResendable`
  // and its server refuses the relay format's "exclude" (see detail::publicFormatResend).
  void keepForResend(const HTTPRequest& request, const TransferSettings& settings, bool publicFormatResendable) {
    resendable_.emplace(Resendable{request, RetryCourse(request, settings), publicFormatResendable});
  }

  // Takes the first transfer, which the opener started; a cancel asked for before this reaches it now.
  // By then the transfer may have finished, and a resend may have started another in its place.
  void adopt(StreamingTransfer transfer) {
    std::unique_lock lock(mutex_);
    if (transferDone_ || resent_) {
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
    attachRequestID(error);
    StreamingTaskCache::shared().removeTask(key_, *handle_);
    const auto sink = std::move(sink_);
    sink->ended(std::move(error));
  }

 private:
  void response(const HTTPResponse& response) {
    if (ended_) return;
    response_ = response;
    if (refused()) return;  // its body comes whole (refusedBody_), for the error
    if (!openedTold_) sink_->opened();
    openedTold_ = true;
  }

  bool refused() const noexcept { return response_ && response_->statusCode != 200; }

  void line(std::string_view line) noexcept {
    if (ended_ || refused()) return;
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
      delivered_ = true;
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
    if (!ended_ && !refused() && !error && !answered_) {
      std::exception_ptr failure;
      try {
        events_.finish([this](std::string_view name, std::string& data) { event(name, data); });
      } catch (...) {
        failure = std::current_exception();
      }
      fail(std::move(failure));
    }
    if (!ended_ && retryBeforeFirstEvent(error)) return;
    if (refused()) {
      if (!resendInPublicFormat()) end(std::make_exception_ptr(rejectedReply(*response_, refusedBody_)));
    } else if (error) {
      end(std::make_exception_ptr(std::move(*error)));
    } else if (!answered_) {
      // A body that ends before the answer's end is a cut answer, not a short one.
      end(std::make_exception_ptr(URLError(URLError::Code::networkConnectionLost, kCutShort)));
    } else {
      end(nullptr);
    }
  }

  // Sends the request again, after the retry policy's wait, when nothing of the answer has been
  // delivered and the transfer's outcome may pass (see RetryCourse): a refusal of a retried status, a
  // connection failure, or a body that ended before its first event. False when it is not sent again.
  bool retryBeforeFirstEvent(const std::optional<URLError>& error) noexcept {
    if (!resendable_ || delivered_) return false;
    std::optional<URLError> failure = error;
    if (!refused() && !error && !answered_) failure = URLError(URLError::Code::networkConnectionLost, kCutShort);
    std::optional<std::chrono::milliseconds> delay;
    try {
      delay = refused() ? resendable_->course.nextDelay(response_, std::nullopt)
                        : resendable_->course.nextDelay(std::nullopt, failure);
    } catch (...) {
      return false;  // out of memory for the debug line: the outcome stands
    }
    if (!delay) return false;
    restart(resendable_->request, *delay);
    return true;
  }

  // Sends the request once more in the public format when the refusal was of its "exclude" key; false
  // when it was not (or the request went so already).
  bool resendInPublicFormat() noexcept {
    if (!resendable_ || !resendable_->publicFormatResendable) return false;
    resendable_->publicFormatResendable = false;
    std::exception_ptr failure;
    try {
      auto again = publicFormatResend(resendable_->request, response_->statusCode, refusedBody_);
      if (!again) return false;
      resendable_->request = std::move(*again);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      end(std::move(failure));
    } else {
      restart(resendable_->request, std::chrono::milliseconds(0));
    }
    return true;
  }

  // Starts `request` anew after `delay`, in place of the finished transfer, the reader as fresh as
  // before the first. Runs on the loop thread, so the new transfer cannot call before it is held here.
  void restart(const HTTPRequest& request, std::chrono::milliseconds delay) noexcept {
    response_.reset();
    refusedBody_ = nullptr;
    events_ = EventStreamParser{EventLineScanner::kPadding, EventLineScanner::kRetainedBytes};
    std::exception_ptr failure;
    try {
      auto transfer = streamLines(request, resendable_->course.attempt(), callbacks(), delay);
      std::lock_guard lock(mutex_);
      resent_ = true;
      transferDone_ = false;
      transfer_ = std::move(transfer);
      if (cancelRequested_) transfer_.cancel();
      return;
    } catch (...) {
      failure = std::current_exception();
    }
    end(std::move(failure));
  }

  // An error the stream ends with after its head arrived came from that reply: it carries the reply's
  // request id. Set on the exception object itself, before the stream hands it on.
  void attachRequestID(const std::exception_ptr& error) const noexcept {
    if (!error || !response_) return;
    const auto requestID = response_->requestID();
    if (!requestID) return;
    try {
      std::rethrow_exception(error);
    } catch (Error& e) {
      if (!e.requestID()) e.setRequestID(requestID);
    } catch (...) {
    }
  }

  const StreamingTaskCache::Key key_;
  std::shared_ptr<EventSink> sink_;
  std::optional<StreamingTaskCache::TaskHandle> handle_;

  // The loop thread's, once the transfer has started (before, the opener's).
  struct Resendable {
    HTTPRequest request;
    RetryCourse course;
    bool publicFormatResendable;
  };

  EventStreamParser events_{EventLineScanner::kPadding, EventLineScanner::kRetainedBytes};
  EventLineScanner scanner_;
  std::optional<Resendable> resendable_;
  std::optional<HTTPResponse> response_;
  nlohmann::json refusedBody_;  // a refused reply's body (null before it came, discarded when no JSON)
  bool answered_ = false;  // response.completed has come
  bool delivered_ = false;  // an event has gone to the sink: the stream is never sent again
  bool openedTold_ = false;
  bool toldOfReadOff_ = false;
  bool ended_ = false;

  std::mutex mutex_;
  StreamingTransfer transfer_;
  bool cancelRequested_ = false;
  bool transferDone_ = false;
  bool resent_ = false;  // the transfer is a resend's: the opener's, when it comes, has finished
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
    const bool publicFormatResendable = mayBeRefusedForExclude(streamed);
    if (settings.retryPolicy || publicFormatResendable) reader->keepForResend(streamed, settings, publicFormatResendable);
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
