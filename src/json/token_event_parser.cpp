#include "json/token_event_parser.hpp"

#include <utf8proc.h>

#include "velmora/support/logging.hpp"

namespace velmora::detail {

TokenEventParser::JSONEvent TokenEventParser::event(Kind kind, std::string_view character) {
  switch (kind) {
    case Kind::character: return JSONEvent::character(std::string(character));
    case Kind::startObject: return JSONEvent::startObject();
    case Kind::endObject: return JSONEvent::endObject();
    case Kind::startArray: return JSONEvent::startArray();
    case Kind::endArray: return JSONEvent::endArray();
    case Kind::startQuotedString: return JSONEvent::startQuotedString();
    case Kind::endQuotedString: return JSONEvent::endQuotedString();
    case Kind::keyValueDelimiter: return JSONEvent::keyValueDelimiter();
    case Kind::itemDelimeter: return JSONEvent::itemDelimeter();
  }
  return JSONEvent::character(std::string(character));
}

std::size_t TokenEventParser::clusterLength(std::string_view text, std::size_t start) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  auto position = static_cast<utf8proc_ssize_t>(start);
  utf8proc_int32_t previous = 0;
  const auto first = utf8proc_iterate(bytes + position, size - position, &previous);
  if (first < 0) return 1;  // not UTF-8: the byte stands alone
  position += first;
  utf8proc_int32_t state = 0;  // starts afresh with each cluster, as utf8proc allows after a break
  while (position < size) {
    utf8proc_int32_t next = 0;
    const auto length = utf8proc_iterate(bytes + position, size - position, &next);
    if (length < 0 || utf8proc_grapheme_break_stateful(previous, next, &state)) break;
    position += length;
    previous = next;
  }
  return static_cast<std::size_t>(position) - start;
}

std::size_t TokenEventParser::stringRunEnd(std::string_view text, std::size_t start) {
  // A backslash or quote is a character of its own unless a cluster takes it in: one that starts with
  // a prepended mark before it (found by segmenting from every non-ASCII position), or one that it
  // starts itself, with combining marks after it.
  const std::size_t size = text.size();
  std::size_t position = start;
  while (position < size) {
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte >= 0x80) {
      position += clusterLength(text, position);
    } else if (byte != '"' && byte != '\\') {
      ++position;
    } else if (position + 1 == size || static_cast<unsigned char>(text[position + 1]) < 0x80) {
      return position;
    } else if (const std::size_t length = clusterLength(text, position); length == 1) {
      return position;
    } else {
      position += length;
    }
  }
  return size;
}

std::size_t TokenEventParser::unfinishedSequenceLength(std::string_view text) {
  // Looks back over at most three continuation bytes for the lead byte of a longer sequence.
  const std::size_t size = text.size();
  for (std::size_t held = 1; held <= 3 && held <= size; ++held) {
    const auto byte = static_cast<unsigned char>(text[size - held]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t needed = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 && byte < 0xF0 ? 3
                             : byte >= 0xC2 && byte < 0xE0 ? 2 : 0;
    return needed > held ? held : 0;
  }
  return 0;
}

bool TokenEventParser::decodeScalar(char (&utf8)[4], std::size_t& length) const {
  utf8proc_int32_t scalar = 0;
  for (const char digit : unicodeDigits_) {
    const int value = digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
    scalar = scalar * 16 + value;
  }
  // Four digits are at most FFFF: only the surrogates are not scalar values.
  if (!utf8proc_codepoint_valid(scalar)) {
    VELMORA_ASSERTION_FAILURE("Unable to decode unicode scalar.");
    return false;
  }
  length = static_cast<std::size_t>(utf8proc_encode_char(scalar, reinterpret_cast<utf8proc_uint8_t*>(utf8)));
  return true;
}

void TokenEventParser::reportInvalidUnicodeCharacter(std::string_view character) {
  VELMORA_ASSERTION_FAILURE("Invalid JSON detected. Invalid character in unicode escape.");
  velmoraLog().error("Invalid character in unicode escape: {}", character);
}

}  // namespace velmora::detail
