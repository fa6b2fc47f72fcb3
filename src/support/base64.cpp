#include "velmora/support/base64.hpp"

#include <array>
#include <cstring>

namespace velmora {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Twelve bits to their two characters, so that three bytes take two look-ups.
constexpr auto pairTable = [] {
  std::array<std::array<char, 2>, 4096> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = {alphabet[i >> 6], alphabet[i & 0x3F]};
  return table;
}();

// One table per position in a group of four characters: the character's 6 bits, already shifted into
// place in the group's 24 bits, so that a group takes four look-ups and three ORs. A character outside
// the alphabet ('=' included) gives `badBit`, which no valid group has.
constexpr std::uint32_t badBit = 0x01000000;
constexpr auto decodeTables = [] {
  std::array<std::array<std::uint32_t, 256>, 4> tables{};
  for (auto& table : tables) table.fill(badBit);
  for (std::size_t position = 0; position < 4; ++position) {
    for (std::size_t value = 0; value < alphabet.size(); ++value) {
      tables[position][static_cast<unsigned char>(alphabet[value])] =
          static_cast<std::uint32_t>(value) << (18 - 6 * position);
    }
  }
  return tables;
}();

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  const std::uint8_t* in = bytes.data();
  char* out = text.data();
  std::size_t remaining = bytes.size();
  for (; remaining >= 3; remaining -= 3, in += 3, out += 4) {
    const std::uint32_t group = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    std::memcpy(out, pairTable[group >> 12].data(), 2);
    std::memcpy(out + 2, pairTable[group & 0xFFF].data(), 2);
  }
  if (remaining > 0) {  // the '=' are already in place
    const std::uint32_t group = std::uint32_t{in[0]} << 16 | (remaining == 2 ? std::uint32_t{in[1]} << 8 : 0);
    std::memcpy(out, pairTable[group >> 12].data(), 2);
    if (remaining == 2) out[2] = alphabet[(group >> 6) & 0x3F];
  }
  return text;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return Bytes{};

  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const std::size_t fullGroups = text.size() / 4 - (padding > 0 ? 1 : 0);
  Bytes bytes(text.size() / 4 * 3 - padding);

  const auto& [t0, t1, t2, t3] = decodeTables;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* out = bytes.data();
  // Checked once, after the loop, which keeps the loop free of branches: bad input is rare and is
  // thrown away as a whole.
  std::uint32_t seen = 0;
  for (std::size_t group = 0; group < fullGroups; ++group, in += 4, out += 3) {
    const std::uint32_t bits = t0[in[0]] | t1[in[1]] | t2[in[2]] | t3[in[3]];
    seen |= bits;
    out[0] = static_cast<std::uint8_t>(bits >> 16);
    out[1] = static_cast<std::uint8_t>(bits >> 8);
    out[2] = static_cast<std::uint8_t>(bits);
  }
  if (padding > 0) {
    const std::uint32_t bits = t0[in[0]] | t1[in[1]] | (padding == 1 ? t2[in[2]] : 0);
    seen |= bits;
    // The bits after the last whole byte must be zero.
    if ((bits & (padding == 2 ? 0xFFFFu : 0xFFu)) != 0) return std::nullopt;
    out[0] = static_cast<std::uint8_t>(bits >> 16);
    if (padding == 1) out[1] = static_cast<std::uint8_t>(bits >> 8);
  }
  if ((seen & badBit) != 0) return std::nullopt;
  return bytes;
}

}  // namespace velmora
