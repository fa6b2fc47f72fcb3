#pragma once

#include <cstddef>

#include "velmora/support/http_limits.hpp"

namespace velmora::testing {

// Sets HTTPLimits::maximumBufferedBytes for the life of the object (the other limits at their
// defaults), then the defaults again.
class ScopedBufferLimit {
 public:
  explicit ScopedBufferLimit(std::size_t maximumBufferedBytes) {
    HTTPLimits limits;
    limits.maximumBufferedBytes = maximumBufferedBytes;
    setHTTPLimits(limits);
  }
  ~ScopedBufferLimit() { setHTTPLimits(HTTPLimits{}); }
  ScopedBufferLimit(const ScopedBufferLimit&) = delete;
  ScopedBufferLimit& operator=(const ScopedBufferLimit&) = delete;
};

}  // namespace velmora::testing
