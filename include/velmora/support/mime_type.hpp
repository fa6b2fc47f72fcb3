#pragma once

#include <string>

#include "velmora/support/bytes.hpp"

namespace velmora {

// The image MIME type guessed from the first byte (an empty buffer counts as 0): 0xFF "image/jpeg",
// 0x89 "image/png", 0x47 "image/gif", 0x49 "image/tiff", anything else "image/jpeg".
const std::string& mimeType(const Bytes& bytes);

}  // namespace velmora
