#pragma once

#include <cstddef>

#include "velmora/support/bytes.hpp"
#include "velmora/support/http_response.hpp"

namespace velmora::detail {

// Zeroed bytes that the transport leaves in a collected body's buffer past its end when the body's
// length was announced (or the buffer had that room anyway), so that a parser that reads a little
// beyond the end of its input (simdjson: 64 bytes) reads the body where it is instead of copying it.
inline constexpr std::size_t bodyPadding = 64;

// A whole reply: its metadata and its body.
struct HTTPReply {
  HTTPResponse response;
  Bytes body;
};

}  // namespace velmora::detail
