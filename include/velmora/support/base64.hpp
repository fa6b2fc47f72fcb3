#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/support/bytes.hpp"

// Standard Base64 (RFC 4648 section 4: alphabet A-Z a-z 0-9 + /, padded with '=').
namespace velmora {

// The padded encoding of `bytes`, on one line.
std::string base64Encode(std::span<const std::uint8_t> bytes);

// The bytes of a canonical encoding; no value for anything else. Strict on purpose, so that every byte
// string has exactly one accepted text: the length must be a multiple of 4, padding ('=' or "==") is
// required and may only end the text, every other character must be in the alphabet (no whitespace,
// no line breaks, no URL-safe '-' or '_'), and the bits that padding leaves over must be zero
// ("Zh==" is refused; "Zg==" is the encoding of "f"). The empty text decodes to no bytes.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace velmora
