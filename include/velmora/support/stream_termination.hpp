#pragma once

#include <cstdint>

namespace velmora {

// How a stream ended, as its termination handlers are told (support/async_throwing_stream.hpp).
enum class StreamTermination : std::uint8_t { finished, cancelled };

}  // namespace velmora
