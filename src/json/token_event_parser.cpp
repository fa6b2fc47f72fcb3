#include "json/token_event_parser.hpp"

#include <utf8proc.h>

#include "velmora/support/logging.hpp"

namespace velmora::detail {

// The text is copied because a sink's view is valid only during the call.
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

namespace {

// Whether an ASCII character is structural in the mode: one that the lexer decides on.
bool structural(unsigned char byte, bool inString) {
  if (inString) return byte == '"' || byte == '\\';
  switch (byte) {
    case '{': case '}': case '[': case ']': case ':': case ',': case '"': return true;
    default: return false;
  }
}

}  // namespace

std::size_t TokenEventParser::characterLength(std::string_view text, std::size_t start) const {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  auto position = static_cast<utf8proc_ssize_t>(start);
  utf8proc_int32_t previous = 0;
  const auto first = utf8proc_iterate(bytes + position, size - position, &previous);
  if (first < 0) return 1;  // not UTF-8: the byte stands alone
  position += first;
  const bool clusters = mode_ == LexerMode::normal || mode_ == LexerMode::inString;
  const bool inString = mode_ == LexerMode::inString;
  if (!clusters || (previous < 0x80 && structural(static_cast<unsigned char>(previous), inString))) {
    return static_cast<std::size_t>(first);
  }
  utf8proc_int32_t state = 0;  // starts afresh with each cluster, as utf8proc allows after a break
  // In a string, "e", U+0301 (two bytes) and a closing quote give 3: the mark joins the cluster
  // and the quote ends it.
  while (position < size) {
    utf8proc_int32_t next = 0;
    const auto length = utf8proc_iterate(bytes + position, size - position, &next);
    if (length < 0 || (next < 0x80 && structural(static_cast<unsigned char>(next), inString)) ||
        utf8proc_grapheme_break_stateful(previous, next, &state)) {
      break;
    }
    position += length;
    previous = next;
  }
  return static_cast<std::size_t>(position) - start;
}

// Comparing bytes is enough, as no byte of a multi-byte UTF-8 sequence is below 0x80. Returns
// `start` itself when a quote or backslash stands there.
std::size_t TokenEventParser::stringRunEnd(std::string_view text, std::size_t start) {
  const std::size_t size = text.size();
  std::size_t position = start;
  while (position < size && text[position] != '"' && text[position] != '\\') ++position;
  return position;
}

std::size_t TokenEventParser::unfinishedSequenceLength(std::string_view text) {
  // Looks back over at most three continuation bytes for the lead byte of a longer sequence.
  const std::size_t size = text.size();
  for (std::size_t held = 1; held <= 3 && held <= size; ++held) {
    const auto byte = static_cast<unsigned char>(text[size - held]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    // For a tail of E2 82 the lead byte is found at held 2 and needs 3, so 2 bytes are held back.
    // With E2 82 AC, 3 is not more than 3 and nothing is held.
    const std::size_t needed = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 && byte < 0xF0 ? 3
                             : byte >= 0xC2 && byte < 0xE0 ? 2 : 0;
    return needed > held ? held : 0;
  }
  return 0;
}

std::uint32_t TokenEventParser::hexadecimalValue(std::string_view digits) {
  std::uint32_t value = 0;
  for (const char digit : digits) {
    // Setting bit 0x20 folds A-F onto a-f. The digits must already be known to be hexadecimal, as
    // nothing is checked here.
    value = value * 16 + static_cast<std::uint32_t>(digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10);
  }
  return value;
}

std::size_t TokenEventParser::encodeUTF8(std::uint32_t scalar, char (&utf8)[4]) {
  return static_cast<std::size_t>(
      utf8proc_encode_char(static_cast<utf8proc_int32_t>(scalar), reinterpret_cast<utf8proc_uint8_t*>(utf8)));
}

void TokenEventParser::reportUndecodableScalar() { VELMORA_ASSERTION_FAILURE("Unable to decode unicode scalar."); }

void TokenEventParser::reportInvalidUnicodeCharacter(std::string_view character) {
  VELMORA_ASSERTION_FAILURE("Invalid JSON detected. Invalid character in unicode escape.");
  velmoraLog().error("Invalid character in unicode escape: {}", character);
}

}  // namespace velmora::detail
