#include "velmora/support/utf8.hpp"

#include <cstdint>
#include <cstring>

#include <utf8proc.h>

namespace velmora {

bool isValidUTF8(std::string_view text) noexcept {
  const auto* at = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto* const end = at + text.size();
  constexpr std::uint64_t highBits = 0x8080808080808080ULL;
  while (at != end) {
    // Most of what the library checks is ASCII: skip it eight bytes at a time.
    std::uint64_t word;
    while (end - at >= 8 && (std::memcpy(&word, at, 8), (word & highBits) == 0)) at += 8;
    while (at != end && *at < 0x80) ++at;
    if (at == end) break;
    // utf8proc decodes one sequence and refuses every ill-formed one.
    utf8proc_int32_t codepoint;
    const auto length = utf8proc_iterate(at, end - at, &codepoint);
    if (length <= 0) return false;
    at += length;
  }
  return true;
}

}  // namespace velmora
