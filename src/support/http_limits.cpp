/*
 * Keeps the process-wide HTTP limits in three atomics that start from the defaults of HTTPLimits.
 */
#include "velmora/support/http_limits.hpp"

#include <atomic>

namespace velmora {

namespace {
std::atomic<std::size_t> maximumBodyBytes{HTTPLimits{}.maximumBodyBytes};
std::atomic<std::size_t> maximumLineBytes{HTTPLimits{}.maximumLineBytes};
std::atomic<std::size_t> maximumBufferedBytes{HTTPLimits{}.maximumBufferedBytes};
}  // namespace

HTTPLimits httpLimits() noexcept {
  // Three separate loads, not one snapshot: a read overlapping setHTTPLimits may combine old and
  // new values.
  return {maximumBodyBytes.load(), maximumLineBytes.load(), maximumBufferedBytes.load()};
}

void setHTTPLimits(const HTTPLimits& limits) noexcept {
  maximumBodyBytes = limits.maximumBodyBytes;
  maximumLineBytes = limits.maximumLineBytes;
  maximumBufferedBytes = limits.maximumBufferedBytes;
}

}  // namespace velmora
