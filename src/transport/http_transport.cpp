/*
 * Runs HTTP exchanges on the shared transfer loop in two ways: sendRequest blocks its thread until
 * the whole reply is collected, while streamLines returns a handle at once and lets callbacks take
 * the lines. Both build a Transfer around a sink, which receives the response, then the data, then
 * the completion on the loop thread. The blocking side meets its sink in an Outcome guarded by a
 * mutex. The sinks enforce the size limits by throwing URLError while the reply is still arriving,
 * which ends the transfer.
 */
#include "transport/http_transport.hpp"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "transport/line_splitter.hpp"
#include "transport/logged_url.hpp"
#include "transport/retry.hpp"
#include "transport/transfer_loop.hpp"
#include "velmora/support/http_limits.hpp"
#include "velmora/support/logging.hpp"

namespace velmora::detail {

namespace {

// What a blocking call waits for. (No std::promise: an exception_ptr handed across threads trips
// ThreadSanitizer inside the uninstrumented C++ runtime; the caller throws its own copy instead.)
struct Outcome {
  // Guards the fields below until `done` is true. The sink writes nothing after that, so
  // sendRequest reads the result without the lock.
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  HTTPReply reply;
  std::optional<URLError> error;
};

// The debug line of one exchange, written when it ends: method, URL (see loggedURL), status, duration
// and body sizes. Never a header: those carry the credential.
class ExchangeLog {
 public:
  explicit ExchangeLog(const HTTPRequest& request)
      : method_(request.method), url_(request.url.string()), sent_(request.body.size()) {}

  void status(int status) noexcept { status_ = status; }
  // Adds up, since LineSink reports piece by piece; CollectingSink reports its total once, at the
  // end.
  void received(std::size_t bytes) noexcept { received_ += bytes; }

  void finish(const std::optional<URLError>& error) const noexcept {
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start_;
    if (error) {
      velmoraLog().debug("HTTP {} {}: failed after {:.1f} ms, sent {} bytes: {}", method_, loggedURL(url_),
                         elapsed.count(), sent_, error->what());
    } else {
      velmoraLog().debug("HTTP {} {}: status {} in {:.1f} ms, sent {} bytes, received {} bytes", method_,
                         loggedURL(url_), status_, elapsed.count(), sent_, received_);
    }
  }

 private:
  std::string method_;
  std::string url_;
  std::size_t sent_;
  int status_ = 0;
  std::size_t received_ = 0;
  // Taken when the sink is built, before the loop gets the transfer, so the delay given to
  // streamLines counts in the logged duration.
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Collects a whole reply for a caller that waits for it.
class CollectingSink final : public TransferSink {
 public:
  CollectingSink(std::shared_ptr<Outcome> outcome, const HTTPRequest& request, std::size_t maximumBodyBytes)
      : outcome_(std::move(outcome)), log_(request), maximumBodyBytes_(maximumBodyBytes) {}

  void onResponse(const HTTPResponse& response) override {
    log_.status(response.statusCode);
    reply_.response = response;
    // A longer announced body is refused before it is read; a shorter one gets exactly its room and
    // the padding (an encoded body's decoded length is not announced).
    if (const auto length = response.headers.value("Content-Length")) {
      // A number too large for size_t counts as over the maximum. Text that is no number is passed
      // over, and onData still limits what arrives. "12abc" is compared as 12 but reserves
      // nothing, because the parse stops before the end.
      std::size_t bytes = 0;
      const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), bytes);
      if (error == std::errc::result_out_of_range || (error == std::errc() && bytes > maximumBodyBytes_)) {
        throw tooLong("announces " + *length + " bytes, more than");
      }
      if (error == std::errc() && end == length->data() + length->size() && !response.headers.value("Content-Encoding")) {
        reply_.body.reserve(bytes + bodyPadding);
      }
    }
  }
  void onData(const Transfer&, std::string_view data) override {
    // Subtracting cannot wrap, as this check keeps the body within the maximum: with a maximum of
    // 100 and 90 bytes held, 10 more pass and 11 throw.
    if (data.size() > maximumBodyBytes_ - reply_.body.size()) throw tooLong("is longer than");
    reply_.body.insert(reply_.body.end(), data.begin(), data.end());
  }
  void onComplete(std::optional<URLError> error) override {
    auto& body = reply_.body;
    log_.received(body.size());
    // Only where the capacity already holds the padding, so that neither resize reallocates the
    // body.
    if (body.capacity() - body.size() >= bodyPadding) {
      // Zeroes the padding; the shrink keeps the buffer.
      const std::size_t size = body.size();
      body.resize(size + bodyPadding);
      body.resize(size);
    }
    // Logged before the waiter wakes, so the line is written by the time the blocking call
    // returns.
    log_.finish(error);
    {
      std::lock_guard lock(outcome_->mutex);
      outcome_->reply = std::move(reply_);
      outcome_->error = std::move(error);
      // Set together with the reply and the error under the lock: a waiter that sees it true sees
      // both complete.
      outcome_->done = true;
    }
    // The waiter may already have returned by now; the sink's own reference keeps the condition
    // variable alive.
    outcome_->finished.notify_all();
  }

 private:
  URLError tooLong(const std::string& what) const {
    return URLError(URLError::Code::dataLengthExceedsMaximum,
                    "the reply's body " + what + " the maximum of " + std::to_string(maximumBodyBytes_) +
                        " bytes (HTTPLimits::maximumBodyBytes)");
  }

  std::shared_ptr<Outcome> outcome_;
  HTTPReply reply_;
  ExchangeLog log_;
  std::size_t maximumBodyBytes_;
};

// Cuts the body into lines for a streaming owner.
class LineSink final : public TransferSink {
 public:
  LineSink(LineCallbacks callbacks, const HTTPRequest& request, std::size_t maximumLineBytes)
      : callbacks_(std::move(callbacks)), splitter_(maximumLineBytes), log_(request), maximumLineBytes_(maximumLineBytes) {}

  void onResponse(const HTTPResponse& response) override {
    log_.status(response.statusCode);
    // Settled before the body arrives, as onData and onComplete both branch on it. Without
    // onRefusedBody, the body of a 404 is cut into lines like that of a 200.
    refused_ = callbacks_.onRefusedBody && response.statusCode != 200;
    if (callbacks_.onResponse) callbacks_.onResponse(response);
  }
  void onData(const Transfer& transfer, std::string_view data) override {
    log_.received(data.size());
    if (refused_) {
      // What fits is kept before throwing, so onComplete can still hand it over: with 65,000 bytes
      // held, 536 of a 1,000-byte piece are appended and the transfer ends. A body of exactly
      // 65,536 bytes passes.
      const std::size_t room = maximumRefusedBodyBytes - refusedBody_.size();
      refusedBody_.append(data.substr(0, room));
      if (data.size() > room) {
        throw URLError(URLError::Code::dataLengthExceedsMaximum,
                       "the refused reply's body is longer than the " + std::to_string(maximumRefusedBodyBytes) +
                           " bytes read of it");
      }
      return;
    }
    splitter_.feed(data, [&](std::string_view line) {
      // Asked before every line, because one piece of data can hold many and the callback for one
      // of them may cancel the transfer.
      if (transfer.isStopping()) return false;
      if (callbacks_.onLine) callbacks_.onLine(line);
      return true;
    });
    if (splitter_.overflowed()) {
      throw URLError(URLError::Code::dataLengthExceedsMaximum,
                     "a line of the streamed reply is longer than the maximum of " +
                         std::to_string(maximumLineBytes_) + " bytes (HTTPLimits::maximumLineBytes)");
    }
  }
  void onComplete(std::optional<URLError> error) override {
    if (refused_) {
      callbacks_.onRefusedBody(refusedBody_);
    } else if (!error && callbacks_.onLine) {
      // Only after a whole body: what is left over after a failure may be half a line.
      splitter_.finish(callbacks_.onLine);
    }
    log_.finish(error);
    // Comes last because it moves the error away, which the log still reads.
    if (callbacks_.onComplete) callbacks_.onComplete(std::move(error));
  }

 private:
  LineCallbacks callbacks_;
  LineSplitter splitter_;
  ExchangeLog log_;
  std::size_t maximumLineBytes_;
  bool refused_ = false;
  std::string refusedBody_;
};

}  // namespace

namespace {

// One exchange: the whole reply, or the transport's failure.
std::shared_ptr<Outcome> exchange(TransferLoop& loop, const HTTPRequest& request, const TransferSettings& settings) {
  // A fresh Outcome per exchange, so nothing of a failed attempt reaches the next one.
  auto outcome = std::make_shared<Outcome>();
  loop.start(std::make_shared<Transfer>(request, settings, Transfer::Body::whole,
                                        std::make_unique<CollectingSink>(outcome, request, httpLimits().maximumBodyBytes)));
  std::unique_lock lock(outcome->mutex);
  // The predicate also covers a transfer that finished before the wait began, whose notification
  // nobody heard.
  outcome->finished.wait(lock, [&] { return outcome->done; });
  return outcome;
}

}  // namespace

HTTPReply sendRequest(const HTTPRequest& request, const TransferSettings& settings) {
  auto loop = TransferLoop::shared();
  if (loop->isLoopThread()) throw std::logic_error("a blocking HTTP call cannot run on the transfer loop's thread");
  if (!settings.retryPolicy) {
    const auto outcome = exchange(*loop, request, settings);
    if (outcome->error) throw *outcome->error;
    return std::move(outcome->reply);
  }
  RetryCourse course(request, settings);
  for (;;) {
    const auto outcome = exchange(*loop, request, course.attempt());
    // After a failure the retry decision sees only the error, even if a status had arrived before
    // the connection broke.
    const auto response = outcome->error ? std::nullopt : std::optional(outcome->reply.response);
    const auto delay = course.nextDelay(response, outcome->error);
    if (!delay) {
      if (outcome->error) throw *outcome->error;
      return std::move(outcome->reply);
    }
    std::this_thread::sleep_for(*delay);
  }
}

StreamingTransfer& StreamingTransfer::operator=(StreamingTransfer&& other) noexcept {
  // Without this test, assigning a handle to itself would release its own transfer.
  if (this != &other) {
    release();
    loop_ = std::move(other.loop_);
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

StreamingTransfer::~StreamingTransfer() { release(); }

void StreamingTransfer::cancel() const noexcept {
  if (transfer_) loop_->cancel(transfer_);
}

void StreamingTransfer::release() noexcept {
  // Detaching comes before the pointers are dropped, since it needs both. An empty or moved-from
  // handle skips it, which also makes a second release harmless.
  if (transfer_) loop_->detach(transfer_);
  transfer_.reset();
  loop_.reset();
}

StreamingTransfer streamLines(const HTTPRequest& request, const TransferSettings& settings, LineCallbacks callbacks,
                              std::chrono::milliseconds delay) {
  auto loop = TransferLoop::shared();
  auto transfer = std::make_shared<Transfer>(request, settings, Transfer::Body::streamed,
                                             std::make_unique<LineSink>(std::move(callbacks), request, httpLimits().maximumLineBytes));
  // Callbacks may run on the loop thread from here on, even before the caller has received the
  // handle.
  loop->start(transfer, delay);
  return StreamingTransfer(std::move(loop), std::move(transfer));
}

}  // namespace velmora::detail
