#pragma once

#include <string>

#include "velmora/support/bytes.hpp"

namespace velmora {

// "data:<MIME type>;base64,<standard Base64>" of an image, the type guessed by mimeType(). This is how
// images travel inline in prompts and moderation requests.
std::string imageDataURL(const Bytes& image);

}  // namespace velmora
