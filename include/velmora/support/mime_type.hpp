#pragma once

#include <string>

#include "velmora/support/bytes.hpp"

namespace velmora {

// The image MIME type of a buffer: "image/webp" for the WebP signature ("RIFF", four length bytes,
// "WEBP"); otherwise guessed from the first byte (an empty buffer counts as 0): 0xFF "image/jpeg",
// 0x89 "image/png", 0x47 "image/gif", 0x49 "image/tiff", anything else "image/jpeg".
const std::string& mimeType(const Bytes& bytes);

}  // namespace velmora
