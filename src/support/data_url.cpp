/*
 * Builds a base64 data URL from image bytes, typed by mimeType.
 */
#include "velmora/support/data_url.hpp"

#include "velmora/support/base64.hpp"
#include "velmora/support/mime_type.hpp"

namespace velmora {

std::string imageDataURL(const Bytes& image) {
  const std::string& type = mimeType(image);
  const std::string base64 = base64Encode(image);
  std::string url;
  // 5 is the length of "data:", 8 that of ";base64,".
  url.reserve(5 + type.size() + 8 + base64.size());
  url.append("data:").append(type).append(";base64,").append(base64);
  return url;
}

}  // namespace velmora
