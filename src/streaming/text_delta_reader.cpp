#include "streaming/text_delta_reader.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "velmora/support/utf8.hpp"

namespace velmora::detail {

namespace {

constexpr std::string_view kDeltaType = "response.output_text.delta";
constexpr int kMaxDepth = 8;
constexpr int kMaxIntegerDigits = 18;

// A string as it stands in the text, between its quotes.
struct RawString {
  std::string_view text;
  bool escaped = false;
};

using Bytes16 = unsigned char __attribute__((vector_size(16)));

// The offset of the first of the 16 bytes at `at` that a string's scan has to stop at (a quote, a
// backslash, below 0x20, 0x80 and above), or 16 for none.
unsigned stopIn16(const char* at) {
  Bytes16 bytes;
  std::memcpy(&bytes, at, 16);
  const auto stops = (bytes == '"') | (bytes == '\\') | (bytes < 0x20) | (bytes >= 0x80);  // lanes 0 or 0xFF
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, &stops, 8);
  std::memcpy(&high, reinterpret_cast<const char*>(&stops) + 8, 8);
  if (low != 0) return static_cast<unsigned>(std::countr_zero(low)) / 8;
  if (high != 0) return 8 + static_cast<unsigned>(std::countr_zero(high)) / 8;
  return 16;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the four hexadecimal digits at `at`, or -1.
int hexQuad(const char* at) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexDigit(at[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // The top-level object; false for anything this reader does not settle.
  bool event(RawString& delta) {
    bool sawType = false;
    bool sawDelta = false;
    skipSpace();
    if (!consume('{')) return false;
    skipSpace();
    if (consume('}')) return false;  // no "type"
    while (true) {
      RawString key;
      if (!string(key) || key.escaped) return false;
      skipSpace();
      if (!consume(':')) return false;
      skipSpace();
      if (key.text == "type") {
        RawString type;
        if (sawType || !string(type) || type.escaped || type.text != kDeltaType) return false;
        sawType = true;
      } else if (key.text == "delta") {
        if (sawDelta || !string(delta)) return false;
        sawDelta = true;
      } else if (!memberValue()) {
        return false;
      }
      skipSpace();
      if (consume('}')) break;
      if (!consume(',')) return false;
      skipSpace();
    }
    skipSpace();
    return at_ == end_ && sawType && sawDelta;
  }

 private:
  bool consume(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  void skipSpace() {
    // Servers write none: one test decides the common case.
    while (at_ != end_ && static_cast<unsigned char>(*at_) <= ' ' &&
           (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) {
      ++at_;
    }
  }

  // At its opening quote.
  bool string(RawString& raw) {
    if (!consume('"')) return false;
    const char* const start = at_;
    bool nonASCII = false;
    while (true) {
      // Sixteen bytes at a time up to the next byte that matters, then that byte.
      while (end_ - at_ >= 16) {
        const unsigned stop = stopIn16(at_);
        at_ += stop;
        if (stop < 16) break;
      }
      if (at_ == end_) return false;
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') break;
      if (byte == '\\') {
        if (!escape()) return false;
        raw.escaped = true;
      } else if (byte < 0x20) {
        return false;
      } else {
        nonASCII |= byte >= 0x80;
        ++at_;
      }
    }
    raw.text = std::string_view(start, static_cast<std::size_t>(at_ - start));
    ++at_;
    return !nonASCII || isValidUTF8(raw.text);
  }

  // At the backslash.
  bool escape() {
    if (end_ - at_ < 2) return false;
    switch (at_[1]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        at_ += 2;
        return true;
      case 'u': {
        if (end_ - at_ < 6) return false;
        const int unit = hexQuad(at_ + 2);
        if (unit < 0 || (unit >= 0xD800 && unit <= 0xDFFF)) return false;
        at_ += 6;
        return true;
      }
      default: return false;
    }
  }

  // A member of the event: strings and integers, the common values, read here; the rest by value().
  bool memberValue() {
    if (at_ == end_) return false;
    if (*at_ == '"') {
      RawString ignored;
      return string(ignored);
    }
    if ((*at_ >= '0' && *at_ <= '9') || *at_ == '-') return integer();
    return value(1);
  }

  bool value(int depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '"': {
        RawString ignored;
        return string(ignored);
      }
      case '{': return depth < kMaxDepth && object(depth + 1);
      case '[': return depth < kMaxDepth && array(depth + 1);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return integer();
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool integer() {
    consume('-');
    const char* const digits = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    const auto count = at_ - digits;
    if (count == 0 || count > kMaxIntegerDigits || (count > 1 && *digits == '0')) return false;
    // A fraction or an exponent is left to simdjson; so is a letter run on (not JSON either way).
    return at_ == end_ || !(*at_ == '.' || *at_ == 'e' || *at_ == 'E' || (*at_ >= '0' && *at_ <= '9'));
  }

  // Past its opening brace.
  bool object(int depth) {
    ++at_;
    skipSpace();
    if (consume('}')) return true;
    while (true) {
      RawString key;
      if (!string(key)) return false;
      skipSpace();
      if (!consume(':')) return false;
      skipSpace();
      if (!value(depth)) return false;
      skipSpace();
      if (consume('}')) return true;
      if (!consume(',')) return false;
      skipSpace();
    }
  }

  // Past its opening bracket.
  bool array(int depth) {
    ++at_;
    skipSpace();
    if (consume(']')) return true;
    while (true) {
      if (!value(depth)) return false;
      skipSpace();
      if (consume(']')) return true;
      if (!consume(',')) return false;
      skipSpace();
    }
  }

  const char* at_;
  const char* const end_;
};

// The text of a string whose escapes the reader has checked.
void unescape(std::string_view raw, std::string& text) {
  text.clear();
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t backslash = raw.find('\\', i);
    if (backslash == std::string_view::npos) {
      text.append(raw, i);
      break;
    }
    text.append(raw, i, backslash - i);
    const char kind = raw[backslash + 1];
    i = backslash + 2;
    switch (kind) {
      case 'b': text += '\b'; break;
      case 'f': text += '\f'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'u': {
        const auto unit = static_cast<std::uint32_t>(hexQuad(raw.data() + i));
        i += 4;
        if (unit < 0x80) {
          text += static_cast<char>(unit);
        } else if (unit < 0x800) {
          text += static_cast<char>(0xC0 | (unit >> 6));
          text += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
          text += static_cast<char>(0xE0 | (unit >> 12));
          text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
          text += static_cast<char>(0x80 | (unit & 0x3F));
        }
        break;
      }
      default: text += kind; break;  // '"', '\\', '/'
    }
  }
}

}  // namespace

std::optional<std::string_view> readTextDelta(std::string_view json, std::string& unescaped) {
  RawString delta;
  if (!Reader(json).event(delta)) return std::nullopt;
  if (!delta.escaped) return delta.text;
  unescape(delta.text, unescaped);
  return std::string_view(unescaped);
}

}  // namespace velmora::detail
