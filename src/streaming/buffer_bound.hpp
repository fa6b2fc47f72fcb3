#pragma once

#include <cstddef>
#include <string>

#include "velmora/streaming/streaming_event.hpp"
#include "velmora/support/async_throwing_stream.hpp"
#include "velmora/support/bytes.hpp"

namespace velmora::detail {

// HTTPLimits::maximumBufferedBytes for one stream that a body reader feeds, as the limit stood when the
// stream was opened: limit() bounds what the stream holds for its consumer, refused() counts what it
// turned away once it has ended (its consumer gone, or the bound passed) and stops the reader once that
// weighs as much as the maximum.
class BufferBound {
 public:
  using StreamingEvent = LLM::OpenAI::StreamingResponses::StreamingEvent;

  BufferBound();

  // Before the stream's first element.
  void limit(const AsyncThrowingStream<std::string>::Continuation& out) const;
  void limit(const AsyncThrowingStream<Bytes>::Continuation& out) const;
  void limit(const AsyncThrowingStream<StreamingEvent>::Continuation& out) const;

  // An element weighing `bytes` was refused. Throws URLError dataLengthExceedsMaximum once the refused
  // ones weigh the maximum (thrown from a sink's event(), it stops the reader).
  void refused(std::size_t bytes);

  // What an element weighs: its own footprint and the text it holds.
  static std::size_t weight(const std::string& text) noexcept;
  static std::size_t weight(const Bytes& bytes) noexcept;
  static std::size_t weight(const StreamingEvent& event) noexcept;

 private:
  std::exception_ptr overflow() const;

  std::size_t maximumBytes_;
  std::size_t refused_ = 0;
};

}  // namespace velmora::detail
