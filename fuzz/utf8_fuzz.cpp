// The validator (ASCII fast path in front of utf8proc) agrees with a plain decoder written from the
// Unicode definition of well-formed UTF-8: decode each sequence, then refuse overlong forms,
// surrogates and values above U+10FFFF. Its repair gives text that decoder accepts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velmora/support/utf8.hpp"

namespace {

bool referenceIsValid(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t lead = s[i];
    std::size_t length;
    std::uint32_t value;
    std::uint32_t shortest;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, value = lead & 0x1F, shortest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, value = lead & 0x0F, shortest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, value = lead & 0x07, shortest = 0x10000;
    } else {
      return false;
    }
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      value = value << 6 | (s[i + k] & 0x3F);
    }
    if (value < shortest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = referenceIsValid(text);
  if (velmora::isValidUTF8(text) != valid) std::abort();
  // The repair gives well-formed text, and leaves well-formed text as it was.
  const std::string repaired = velmora::repairedUTF8(text);
  if (!referenceIsValid(repaired) || (valid && repaired != text)) std::abort();
  return 0;
}
