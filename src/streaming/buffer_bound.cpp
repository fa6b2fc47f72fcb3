#include "streaming/buffer_bound.hpp"

#include <string>

#include "velmora/support/http_limits.hpp"
#include "velmora/support/logging.hpp"
#include "velmora/support/url_error.hpp"

namespace velmora::detail {

BufferBound::BufferBound() : maximumBytes_(httpLimits().maximumBufferedBytes) {}

void BufferBound::limit(const AsyncThrowingStream<std::string>::Continuation& out) const {
  out.limitBuffer(maximumBytes_, &BufferBound::weight, overflow());
}

void BufferBound::limit(const AsyncThrowingStream<Bytes>::Continuation& out) const {
  out.limitBuffer(maximumBytes_, &BufferBound::weight, overflow());
}

void BufferBound::limit(const AsyncThrowingStream<StreamingEvent>::Continuation& out) const {
  out.limitBuffer(maximumBytes_, &BufferBound::weight, overflow());
}

void BufferBound::refused(std::size_t bytes) {
  refused_ += bytes;
  if (refused_ < maximumBytes_) return;
  velmoraLog().debug("A stream's request is stopped: nobody takes its elements, and {} bytes of them were discarded",
                     refused_);
  throw URLError(URLError::Code::dataLengthExceedsMaximum,
                 "the stream discarded " + std::to_string(refused_) + " bytes that nobody took, the maximum of " +
                     std::to_string(maximumBytes_) + " bytes (HTTPLimits::maximumBufferedBytes)");
}

std::size_t BufferBound::weight(const std::string& text) noexcept { return sizeof text + text.size(); }

std::size_t BufferBound::weight(const Bytes& bytes) noexcept { return sizeof bytes + bytes.size(); }

std::size_t BufferBound::weight(const StreamingEvent& event) noexcept {
  switch (event.kind()) {
    case StreamingEvent::Kind::delta: return sizeof event + event.delta().delta.size();
    case StreamingEvent::Kind::partialImagePayload:
      return sizeof event + event.partialImagePayload().partialImageB64.size();
    default: return sizeof event;
  }
}

std::exception_ptr BufferBound::overflow() const {
  return std::make_exception_ptr(URLError(
      URLError::Code::dataLengthExceedsMaximum,
      "the stream holds more than the maximum of " + std::to_string(maximumBytes_) +
          " bytes that its consumer has not taken (HTTPLimits::maximumBufferedBytes)"));
}

}  // namespace velmora::detail
