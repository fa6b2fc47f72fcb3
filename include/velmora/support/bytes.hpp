#pragma once

#include <cstdint>
#include <vector>

namespace velmora {

// The one byte-buffer type of the library: image data, request and reply bodies.
using Bytes = std::vector<std::uint8_t>;

}  // namespace velmora
