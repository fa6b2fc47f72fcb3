#include "velmora/support/utf8.hpp"

#include <cstdint>
#include <cstring>
#include <string>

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

std::string repairedUTF8(std::string_view text) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::string repaired;
  repaired.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::uint8_t lead = bytes[at];
    if (lead < 0x80) {
      repaired.push_back(static_cast<char>(lead));
      ++at;
      continue;
    }
    // The well-formed sequences by their first byte: how many bytes follow, and the range of the
    // second (the others are 80..BF). The first byte that falls outside ends the maximal subpart.
    std::size_t following = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      following = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      following = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      following = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t length = 1;
    while (length <= following && at + length < text.size()) {
      const std::uint8_t next = bytes[at + length];
      if (next < low || next > high) break;
      low = 0x80;
      high = 0xBF;
      ++length;
    }
    if (following > 0 && length == following + 1) {
      repaired.append(text.substr(at, length));
    } else {
      repaired.append(replacement);
    }
    at += length;
  }
  return repaired;
}

}  // namespace velmora
