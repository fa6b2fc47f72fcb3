#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/json/token_streaming_parser.hpp"

namespace velmora::detail {

// The lexing stage of the token streaming parser, synchronous: takes one text fragment at a time and
// hands every event to a sink as (kind, character), where `character` is the text that the event stands
// for, valid during the call. The lexer mode, an escape and a "\u" sequence carry over from one
// fragment to the next.
//
// Structure is decided per Unicode scalar: a quote, backslash, brace, bracket, colon or comma that is
// structural at its place is an event of its own even where the segmentation rules would join it with
// the marks around it (a string that starts with a combining mark, or ends after a prepended one).
// Between them, characters are extended grapheme clusters, found within each fragment: a cluster that
// the producer cut across two fragments arrives as two characters. The bytes of a UTF-8 sequence that
// a fragment ends in the middle of are held back and joined with the next fragment. A byte that is not
// UTF-8 is a character of its own.
//
// Escapes decode as JSON has them, an escaped surrogate pair included. Never fails; a bad "\u" escape
// (a lone surrogate among them) is logged and passed on as its raw characters.
class TokenEventParser {
 public:
  using JSONEvent = LLM::TokenStreamingParser::JSONEvent;
  using Kind = JSONEvent::Kind;

  // `characters`: one event per character. `stringRuns`: the characters of a string up to the next
  // escape, closing quote or end of fragment come as one `character` event holding all of them, for a
  // sink that only appends them to the string (the structure stage); everything else is unchanged.
  enum class Delivery : std::uint8_t { characters, stringRuns };

  explicit TokenEventParser(Delivery delivery = Delivery::characters) : delivery_(delivery) {}

  // Takes effect from the next character on.
  void setDelivery(Delivery delivery) noexcept { delivery_ = delivery; }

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
  // Emits the raw escape: a backslash, "u", each of `digits` and then `offending` (may be empty).
  template <typename Sink>
  static void emitRawEscape(std::string_view digits, std::string_view offending, Sink& sink);
  // A held high surrogate that no low one follows: reported and emitted raw.
  template <typename Sink>
  void releaseHighSurrogate(Sink& sink);

  // The length of the character that starts at `start` in the current mode: one scalar, or in the
  // normal and string modes the extended grapheme cluster, cut before a scalar that is structural there.
  std::size_t characterLength(std::string_view text, std::size_t start) const;
  // Where the characters of a string that start at `start` end: at the next backslash or double quote,
  // or at the end of the text.
  static std::size_t stringRunEnd(std::string_view text, std::size_t start);
  // The length of an unfinished UTF-8 sequence at the end of `text` (0 if none).
  static std::size_t unfinishedSequenceLength(std::string_view text);
  static std::uint32_t hexadecimalValue(std::string_view digits);
  // Writes the scalar as UTF-8; answers its length.
  static std::size_t encodeUTF8(std::uint32_t scalar, char (&utf8)[4]);
  static void reportUndecodableScalar();
  static void reportInvalidUnicodeCharacter(std::string_view character);

  Delivery delivery_;
  LexerMode mode_ = LexerMode::normal;
  std::string unicodeDigits_;  // the payload of the unicode mode: the digits read so far
  // The digits of a "\u" escape naming a high surrogate, while the escape of its low half may follow.
  std::string highSurrogate_;
  std::string unfinished_;  // an unfinished UTF-8 sequence from the end of the last fragment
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
  if (!highSurrogate_.empty()) releaseHighSurrogate(sink);
}

template <typename Sink>
void TokenEventParser::lex(std::string_view text, Sink& sink) {
  const std::size_t size = text.size();
  std::size_t position = 0;
  while (position < size) {
    if (delivery_ == Delivery::stringRuns && mode_ == LexerMode::inString && highSurrogate_.empty()) {
      if (const std::size_t end = stringRunEnd(text, position); end > position) {
        sink(Kind::character, text.substr(position, end - position));
        position = end;
        continue;
      }
    }
    // Fast path: an ASCII character followed by another ASCII character (or by the end) is a character
    // of its own, except for CR LF.
    const auto byte = static_cast<unsigned char>(text[position]);
    std::size_t length = 1;
    if (byte >= 0x80 || (position + 1 < size && (static_cast<unsigned char>(text[position + 1]) >= 0x80 ||
                                                 (byte == '\r' && text[position + 1] == '\n')))) {
      length = characterLength(text, position);
    }
    character(text.substr(position, length), sink);
    position += length;
  }
}

template <typename Sink>
void TokenEventParser::character(std::string_view character, Sink& sink) {
  const char c = character.size() == 1 ? character.front() : '\0';
  if (!highSurrogate_.empty() && !((mode_ == LexerMode::inString && c == '\\') ||
                                   (mode_ == LexerMode::escape && c == 'u') || mode_ == LexerMode::unicode)) {
    releaseHighSurrogate(sink);  // then the character is read as usual
  }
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
        case 'b': sink(Kind::character, std::string_view("\b")); return;
        case 'f': sink(Kind::character, std::string_view("\f")); return;
        case 'n': sink(Kind::character, std::string_view("\n")); return;
        case 'r': sink(Kind::character, std::string_view("\r")); return;
        case 't': sink(Kind::character, std::string_view("\t")); return;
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
    if (!highSurrogate_.empty()) releaseHighSurrogate(sink);
    reportInvalidUnicodeCharacter(character);
    emitRawEscape(unicodeDigits_, character, sink);
    return;
  }
  unicodeDigits_ += c;
  if (unicodeDigits_.size() < 4) return;
  mode_ = LexerMode::inString;
  const std::uint32_t unit = hexadecimalValue(unicodeDigits_);
  const bool high = unit >= 0xD800 && unit <= 0xDBFF;
  const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
  char utf8[4];
  if (!highSurrogate_.empty()) {
    if (low) {
      const std::uint32_t scalar = 0x10000 + ((hexadecimalValue(highSurrogate_) - 0xD800) << 10) + (unit - 0xDC00);
      highSurrogate_.clear();
      sink(Kind::character, std::string_view(utf8, encodeUTF8(scalar, utf8)));
      return;
    }
    releaseHighSurrogate(sink);
  }
  if (high) {
    highSurrogate_ = unicodeDigits_;  // its low half may follow
  } else if (low) {
    reportUndecodableScalar();
    emitRawEscape(unicodeDigits_, {}, sink);
  } else {
    sink(Kind::character, std::string_view(utf8, encodeUTF8(unit, utf8)));
  }
}

template <typename Sink>
void TokenEventParser::emitRawEscape(std::string_view digits, std::string_view offending, Sink& sink) {
  sink(Kind::character, std::string_view("\\"));
  sink(Kind::character, std::string_view("u"));
  for (std::size_t i = 0; i < digits.size(); ++i) sink(Kind::character, digits.substr(i, 1));
  if (!offending.empty()) sink(Kind::character, offending);
}

template <typename Sink>
void TokenEventParser::releaseHighSurrogate(Sink& sink) {
  const std::string digits = std::move(highSurrogate_);
  highSurrogate_.clear();
  reportUndecodableScalar();
  emitRawEscape(digits, {}, sink);
}

}  // namespace velmora::detail
