#pragma once

#include <string_view>

namespace velmora {

// True when `text` is well-formed UTF-8: a sequence of Unicode scalar values, each in its shortest
// form. Refuses overlong forms, surrogates (U+D800..U+DFFF), values above U+10FFFF, stray
// continuation bytes and sequences cut short. NUL and noncharacters (U+FFFE, ...) are scalar values
// and pass. The empty text is valid.
bool isValidUTF8(std::string_view text) noexcept;

}  // namespace velmora
