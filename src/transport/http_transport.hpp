#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "transport/transfer_settings.hpp"
#include "velmora/detail/support/http_reply.hpp"
#include "velmora/support/http_request.hpp"
#include "velmora/support/http_response.hpp"
#include "velmora/support/url_error.hpp"

// The HTTP layer of the library: every call is its own libcurl transfer on the shared event loop.
namespace velmora::detail {

class Transfer;
class TransferLoop;

// Sends `request` and waits for the whole reply, whatever its status. Throws URLError for a transport
// failure (no connection, inactivity timeout, connection lost, ...), std::invalid_argument for a
// method that is not an HTTP token, std::logic_error when called on the loop thread (from inside a
// streaming callback, where it could never finish).
// With a retry policy in `settings`, a failure or status it retries sends the request again after its
// wait (on the calling thread), until the policy's retries are spent or the next one would start past
// the deadline, which is the whole call's; the last outcome is the call's.
HTTPReply sendRequest(const HTTPRequest& request, const TransferSettings& settings);

// How much of a refused streamed reply is read: enough for any error object the API sends.
inline constexpr std::size_t maximumRefusedBodyBytes = 64 * 1024;

// What a streaming transfer delivers, on the loop thread, one call at a time. A callback may call
// StreamingTransfer::cancel(); it must not block on other transfers, and must not throw (an exception
// ends the transfer with URLError unknown).
struct LineCallbacks {
  // The final status and headers, once, before any line (not called when no reply arrived).
  std::function<void(const HTTPResponse& response)> onResponse;
  // Each body line without its terminator (LF, CR or CRLF); empty lines included; the view is valid
  // during the call only. A last line without terminator comes when the body has arrived whole.
  std::function<void(std::string_view line)> onLine;
  // Once, last: no value when the body arrived whole, else the URLError (cancelled after cancel()).
  std::function<void(std::optional<URLError> error)> onComplete;
  // When set, the body of a reply whose status is not 200 is not cut into lines: its first
  // maximumRefusedBodyBytes come here in one piece, once, right before onComplete (whatever arrived
  // when the transfer failed), and reading stops at that length.
  std::function<void(std::string_view body)> onRefusedBody;
};

// The owner's handle of a streaming transfer. Destroying it (or assigning over it) cancels the
// transfer and, unless that happens on the loop thread, waits until no callback of it runs any more;
// a destroyed transfer calls nothing further, not even onComplete. So never destroy it while holding a
// lock that a callback takes.
class StreamingTransfer {
 public:
  StreamingTransfer() = default;
  StreamingTransfer(std::shared_ptr<TransferLoop> loop, std::shared_ptr<Transfer> transfer) noexcept
      : loop_(std::move(loop)), transfer_(std::move(transfer)) {}
  StreamingTransfer(StreamingTransfer&& other) noexcept = default;
  StreamingTransfer& operator=(StreamingTransfer&& other) noexcept;
  ~StreamingTransfer();

  // Ends the transfer with URLError cancelled: no further line is delivered, then onComplete. Returns
  // at once; safe from any thread and from the callbacks; no effect once the transfer has finished.
  void cancel() const noexcept;

  explicit operator bool() const noexcept { return transfer_ != nullptr; }

 private:
  void release() noexcept;

  std::shared_ptr<TransferLoop> loop_;
  std::shared_ptr<Transfer> transfer_;
};

// Sends `request` and delivers the reply as it arrives: status and headers, then the body cut into
// lines. Throws like sendRequest for a request that cannot be started. With a `delay`, the transfer
// starts once it has passed (a retry's wait; a cancel ends it at once). The retry policy of
// `settings` is the owner's to follow (RetryCourse): only the owner knows whether what arrived so far
// may be sent for again.
StreamingTransfer streamLines(const HTTPRequest& request, const TransferSettings& settings, LineCallbacks callbacks,
                              std::chrono::milliseconds delay = {});

}  // namespace velmora::detail
