/*
 * Guesses an image's media type from its leading bytes, testing the twelve-byte WebP header first
 * and then the first byte alone.
 */
#include "velmora/support/mime_type.hpp"

#include <algorithm>
#include <string_view>

namespace velmora {

namespace {

// "RIFF", four bytes of length, "WEBP".
bool isWebP(const Bytes& bytes) {
  constexpr std::string_view riff = "RIFF", webp = "WEBP";
  // The size test comes first so that offsets 0 to 3 and 8 to 11 exist.
  return bytes.size() >= 12 && std::equal(riff.begin(), riff.end(), bytes.begin()) &&
         std::equal(webp.begin(), webp.end(), bytes.begin() + 8);
}

}  // namespace

const std::string& mimeType(const Bytes& bytes) {
  // Static, because the function returns references to them.
  static const std::string jpeg = "image/jpeg", png = "image/png", gif = "image/gif", tiff = "image/tiff",
                           webp = "image/webp";
  if (isWebP(bytes)) return webp;
  // front() needs a non-empty container; empty input becomes 0 and ends as JPEG.
  switch (bytes.empty() ? 0 : bytes.front()) {
    case 0x89: return png;
    case 0x47: return gif;
    case 0x49: return tiff;
    default: return jpeg;  // 0xFF and every unknown byte
  }
}

}  // namespace velmora
