#pragma once

#include <functional>
#include <utility>

#include "velmora/support/async_throwing_stream.hpp"

namespace velmora {

// The stream of a streamed request whose reader does not depend on its consumer: cancelling or
// dropping the stream ends consumption only, and the request is read on to the end of the server's
// answer (what arrives then is discarded). A host that wants the request itself stopped calls
// cancelRequest(), which ends consumption and stops the request's reader: the connection is closed and
// the request leaves the task cache, so it may be sent again at once.
//
// Otherwise it is an AsyncThrowingStream<T> in every respect (pull with next() or range-for, push with
// subscribe()); it also moves into one, which keeps the elements but gives up cancelRequest().
template <typename T>
class RequestStream : public AsyncThrowingStream<T> {
 public:
  // `cancelRequest` stops the reader that feeds `stream`; it must return at once and may be called
  // more than once.
  RequestStream(AsyncThrowingStream<T> stream, std::function<void()> cancelRequest)
      : AsyncThrowingStream<T>(std::move(stream)), cancelRequest_(std::move(cancelRequest)) {}
  // A stream that no request feeds (one that has ended already, say): cancelRequest() only cancels.
  explicit RequestStream(AsyncThrowingStream<T> stream) : AsyncThrowingStream<T>(std::move(stream)) {}

  RequestStream(RequestStream&&) noexcept = default;
  RequestStream& operator=(RequestStream&&) noexcept = default;

  // cancel(), then the request's reader is stopped. Works also after subscribe(): the subscriber then
  // sees the stream end with URLError cancelled unless it had ended already. May be called from any
  // thread, also while another one is blocked in next().
  void cancelRequest() noexcept {
    this->cancel();
    if (cancelRequest_) cancelRequest_();
  }

 private:
  std::function<void()> cancelRequest_;
};

}  // namespace velmora
