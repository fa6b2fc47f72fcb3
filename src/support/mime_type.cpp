#include "velmora/support/mime_type.hpp"

namespace velmora {

const std::string& mimeType(const Bytes& bytes) {
  static const std::string jpeg = "image/jpeg", png = "image/png", gif = "image/gif", tiff = "image/tiff";
  switch (bytes.empty() ? 0 : bytes.front()) {
    case 0x89: return png;
    case 0x47: return gif;
    case 0x49: return tiff;
    default: return jpeg;  // 0xFF and every unknown byte
  }
}

}  // namespace velmora
