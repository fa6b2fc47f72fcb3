#pragma once

#include <string>
#include <string_view>

namespace velmora {

// True when `text` is well-formed UTF-8: a sequence of Unicode scalar values, each in its shortest
// form. Refuses overlong forms, surrogates (U+D800..U+DFFF), values above U+10FFFF, stray
// continuation bytes and sequences cut short. NUL and noncharacters (U+FFFE, ...) are scalar values
// and pass. The empty text is valid.
bool isValidUTF8(std::string_view text) noexcept;

// `text` with each maximal subpart of an ill-formed sequence replaced by U+FFFD, as a UTF-8 decoder
// that substitutes does it (one replacement for a sequence cut short, one for each byte that cannot
// begin a sequence): "\xE2\x82" gives one U+FFFD, "\xED\xA0\x80" (a surrogate) three. Well-formed
// text comes back unchanged.
std::string repairedUTF8(std::string_view text);

}  // namespace velmora
