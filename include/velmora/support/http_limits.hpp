#pragma once

#include <cstddef>

namespace velmora {

// How much a server may send. Past a limit the call fails with URLError dataLengthExceedsMaximum (its
// detail names the limit) and reading stops, so a broken or hostile server cannot make the process
// hold unbounded memory.
struct HTTPLimits {
  // The body of a reply read whole (every call except a stream). A reply that announces a longer
  // Content-Length is refused before any of its body is read.
  std::size_t maximumBodyBytes = std::size_t{256} << 20;
  // One line of a streamed reply (an event's data line; a partial image is several MB of Base64).
  std::size_t maximumLineBytes = std::size_t{64} << 20;
  // What one stream of a streamed request holds for a consumer that does not keep up: once its elements
  // yielded and not yet consumed would weigh more (text and Base64 by their size, each element also by
  // its own footprint), the stream ends with the error (after those elements) and the request stops once
  // as much again is discarded. A stream whose consumer has gone (dropped, cancelled) while its request
  // reads on likewise stops the request once the elements it discarded weigh this much.
  std::size_t maximumBufferedBytes = std::size_t{256} << 20;

  friend bool operator==(const HTTPLimits&, const HTTPLimits&) = default;
};

// The limits of calls started from now on (default: the values above); thread-safe.
HTTPLimits httpLimits() noexcept;
void setHTTPLimits(const HTTPLimits& limits) noexcept;

}  // namespace velmora
