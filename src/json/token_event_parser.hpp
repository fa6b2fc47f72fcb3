#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/json/token_streaming_parser.hpp"

namespace velmora::detail {

// The lexing stage of the token streaming parser, synchronous: takes one text fragment at a time and
// hands every event to a sink as (kind, character), where `character` is the extended grapheme cluster
// that the event stands for, valid during the call. The lexer mode, an escape and a "\u" sequence carry
// over from one fragment to the next.
//
// Clusters are found within each fragment, so a cluster that the producer cut across two fragments
// arrives as two characters. The bytes of a UTF-8 sequence that a fragment ends in the middle of are
// held back and joined with the next fragment. A byte that is not UTF-8 is a character of its own.
// Never fails; bad "\u" escapes are logged and passed on as their raw characters.
class TokenEventParser {
 public:
  using JSONEvent = LLM::TokenStreamingParser::JSONEvent;
  using Kind = JSONEvent::Kind;

  // `characters`: one event per character. `stringRuns`: the characters of a string up to the next
  // escape, closing quote or end of fragment come as one `character` event holding all of them, for a
  // sink that only appends them to the string (the structure stage); everything else is unchanged.
  enum class Delivery : std::uint8_t { characters, stringRuns };

  explicit TokenEventParser(Delivery delivery = Delivery::characters) : delivery_(delivery) {}

  template <typename Sink>
  void consume(std::string_view fragment, Sink&& sink);

  // At the end of the input: hands on, one byte at a time, a UTF-8 sequence that the last fragment
  // left unfinished.
  template <typename Sink>
  void finish(Sink&& sink);

  // The event that a sink call stands for.
  static JSONEvent event(Kind kind, std::string_view character);

 private:
  enum class LexerMode : std::uint8_t { normal, inString, escape, unicode };

  template <typename Sink>
  void lex(std::string_view text, Sink& sink);
  template <typename Sink>
  void character(std::string_view character, Sink& sink);
  template <typename Sink>
  void unicodeCharacter(std::string_view character, Sink& sink);
  // Emits the raw escape: a backslash, "u", each digit held and then `offending` (may be empty).
  template <typename Sink>
  void emitRawEscape(std::string_view offending, Sink& sink);

  // The length of the extended grapheme cluster that starts at `start`.
  static std::size_t clusterLength(std::string_view text, std::size_t start);
  // Where the characters of a string that start at `start` end: at the next backslash or double quote
  // that is a character of its own, or at the end of the text.
  static std::size_t stringRunEnd(std::string_view text, std::size_t start);
  // The length of an unfinished UTF-8 sequence at the end of `text` (0 if none).
  static std::size_t unfinishedSequenceLength(std::string_view text);
  // Decodes the four hexadecimal digits held into UTF-8; false (and a soft assertion) when they do not
  // name a Unicode scalar value.
  bool decodeScalar(char (&utf8)[4], std::size_t& length) const;
  static void reportInvalidUnicodeCharacter(std::string_view character);

  Delivery delivery_;
  LexerMode mode_ = LexerMode::normal;
  std::string unicodeDigits_;  // the payload of the unicode mode: the digits read so far
  std::string unfinished_;     // an unfinished UTF-8 sequence from the end of the last fragment
};

template <typename Sink>
void TokenEventParser::consume(std::string_view fragment, Sink&& sink) {
  if (!unfinished_.empty()) {
    std::string joined = std::move(unfinished_);
    unfinished_.clear();
    joined.append(fragment);
    const std::size_t held = unfinishedSequenceLength(joined);
    lex(std::string_view(joined).substr(0, joined.size() - held), sink);
    unfinished_.assign(joined, joined.size() - held, held);
    return;
  }
  const bool endsInASCII = fragment.empty() || static_cast<unsigned char>(fragment.back()) < 0x80;
  const std::size_t held = endsInASCII ? 0 : unfinishedSequenceLength(fragment);
  lex(fragment.substr(0, fragment.size() - held), sink);
  if (held > 0) unfinished_.assign(fragment.substr(fragment.size() - held));
}

template <typename Sink>
void TokenEventParser::finish(Sink&& sink) {
  const std::string unfinished = std::move(unfinished_);
  unfinished_.clear();
  lex(unfinished, sink);
}

template <typename Sink>
void TokenEventParser::lex(std::string_view text, Sink& sink) {
  const std::size_t size = text.size();
  std::size_t position = 0;
  while (position < size) {
    if (delivery_ == Delivery::stringRuns && mode_ == LexerMode::inString) {
      if (const std::size_t end = stringRunEnd(text, position); end > position) {
        sink(Kind::character, text.substr(position, end - position));
        position = end;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(text[position]);
    std::size_t length = 1;
    // Fast path: an ASCII character followed by another (or by the end) is a cluster of its own,
    // except for CR LF. Anything else asks the Unicode segmentation rules.
    if (byte >= 0x80 || (position + 1 < size && (static_cast<unsigned char>(text[position + 1]) >= 0x80 ||
                                                 (byte == '\r' && text[position + 1] == '\n')))) {
      length = clusterLength(text, position);
    }
    character(text.substr(position, length), sink);
    position += length;
  }
}

template <typename Sink>
void TokenEventParser::character(std::string_view character, Sink& sink) {
  const char c = character.size() == 1 ? character.front() : '\0';
  switch (mode_) {
    case LexerMode::normal:
      switch (c) {
        case '{': sink(Kind::startObject, character); return;
        case '}': sink(Kind::endObject, character); return;
        case '[': sink(Kind::startArray, character); return;
        case ']': sink(Kind::endArray, character); return;
        case ':': sink(Kind::keyValueDelimiter, character); return;
        case ',': sink(Kind::itemDelimeter, character); return;
        case '"':
          mode_ = LexerMode::inString;
          sink(Kind::startQuotedString, character);
          return;
        default: sink(Kind::character, character); return;
      }
    case LexerMode::inString:
      if (c == '\\') {
        mode_ = LexerMode::escape;
      } else if (c == '"') {
        mode_ = LexerMode::normal;
        sink(Kind::endQuotedString, character);
      } else {
        sink(Kind::character, character);
      }
      return;
    case LexerMode::escape:
      mode_ = LexerMode::inString;
      switch (c) {
        case 'b': case 'f': case 'n': case 'r': case 't': return;  // dropped: "\n" gives no line feed
        case 'u':
          mode_ = LexerMode::unicode;
          unicodeDigits_.clear();
          return;
        default: sink(Kind::character, character); return;  // also "\\", "\"" and "/"
      }
    case LexerMode::unicode:
      unicodeCharacter(character, sink);
      return;
  }
}

template <typename Sink>
void TokenEventParser::unicodeCharacter(std::string_view character, Sink& sink) {
  const char c = character.size() == 1 ? character.front() : '\0';
  const bool hexadecimal = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  if (!hexadecimal) {
    mode_ = LexerMode::inString;
    reportInvalidUnicodeCharacter(character);
    emitRawEscape(character, sink);
    return;
  }
  unicodeDigits_ += c;
  if (unicodeDigits_.size() < 4) return;
  mode_ = LexerMode::inString;
  char utf8[4];
  std::size_t length = 0;
  if (decodeScalar(utf8, length)) {
    sink(Kind::character, std::string_view(utf8, length));
  } else {
    emitRawEscape({}, sink);
  }
}

template <typename Sink>
void TokenEventParser::emitRawEscape(std::string_view offending, Sink& sink) {
  sink(Kind::character, std::string_view("\\"));
  sink(Kind::character, std::string_view("u"));
  for (std::size_t i = 0; i < unicodeDigits_.size(); ++i) {
    sink(Kind::character, std::string_view(unicodeDigits_).substr(i, 1));
  }
  if (!offending.empty()) sink(Kind::character, offending);
}

}  // namespace velmora::detail
