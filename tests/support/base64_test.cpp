/*
 * Checks the Base64 encoder and decoder against known vectors, the complete alphabet and random
 * bytes, then checks that decoding is strict. The decoder answers an optional, and malformed or
 * non-canonical text must give nullopt rather than the bytes read so far. Random input is seeded
 * with fixed values, so a failing case can be repeated.
 */
#include "velmora/support/base64.hpp"

#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::string_view_literals;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  // The distribution works on int because the standard does not allow an 8-bit type there; the
  // result is narrowed afterwards.
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(generator));
  return bytes;
}

TEST(Base64, EncodesAndDecodesTheRFC4648Vectors) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    SCOPED_TRACE(std::string(encoded));
    EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
    EXPECT_EQ(base64Decode(encoded), bytesOf(plain));
  }
}

TEST(Base64, UsesTheStandardAlphabetInOrder) {
  // The 48 bytes whose encoding is the alphabet itself: catches a wrong or URL-safe table.
  const Bytes bytes{0,   16,  131, 16,  81,  135, 32,  146, 139, 48,  211, 143, 65,  20,  147, 81,
                    85,  151, 97,  150, 155, 113, 215, 159, 130, 24,  163, 146, 89,  167, 162, 154,
                    171, 178, 219, 175, 195, 28,  179, 211, 93,  183, 227, 158, 187, 243, 223, 191};
  constexpr auto alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"sv;
  EXPECT_EQ(base64Encode(bytes), alphabet);
  EXPECT_EQ(base64Decode(alphabet), bytes);
  // Encoding reads 6 bits at a time. Three 0xFF bytes are four groups of 111111, value 63, the
  // last character; 0xFB 0xEF 0xBE are four groups of 111110, value 62, the one before it.
  EXPECT_EQ(base64Encode(Bytes{0xFF, 0xFF, 0xFF}), "////");
  EXPECT_EQ(base64Encode(Bytes{0xFB, 0xEF, 0xBE}), "++++");
}

TEST(Base64, RoundTripsEveryLengthAcrossTheGroupBoundaries) {
  // Lengths 0..100 cover all three padding lengths with and without whole groups in front.
  for (std::size_t size = 0; size <= 100; ++size) {
    SCOPED_TRACE(size);
    const auto bytes = randomBytes(size, static_cast<unsigned>(size));
    const auto encoded = base64Encode(bytes);
    // Integer division rounds up to whole groups of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters.
    EXPECT_EQ(encoded.size(), (size + 2) / 3 * 4);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(base64Decode(encoded), bytes);
  }
}

TEST(Base64, RoundTripsAnImageSizedBufferOnOneLine) {
  // 5,242,881 bytes divide evenly by 3, so this long text of 6,990,508 characters has no padding.
  const auto bytes = randomBytes(5 * 1024 * 1024 + 1, 7);
  const auto encoded = base64Encode(bytes);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(base64Decode(encoded), bytes);
}

TEST(Base64, RefusesEverythingButACanonicalEncoding) {
  // One byte fills 8 of the 12 bits in two characters and the other 4 must be zero. "Zg==" meets
  // that; "Zh==" has a 1 left over and would otherwise be a second spelling of "f". The NUL case
  // needs the sv suffix: built from a plain literal, the view would stop at the NUL and be refused
  // for its length instead.
  const std::pair<std::string_view, const char*> refused[] = {
      {"Zg=", "length not a multiple of 4"},
      {"Zg", "padding missing"},
      {"Zm9vYg", "padding missing after whole groups"},
      {"Z", "single character"},
      {"Zm9vY", "five characters"},
      {"Z===", "three padding characters"},
      {"====", "padding only"},
      {"Zg==Zg==", "padding inside the text"},
      {"Z=g=", "padding between characters"},
      {"Zm=v", "padding before the last character"},
      {"=Zm9", "padding first"},
      {"Zh==", "non-zero bits after the last byte (one byte)"},
      {"Zm9=", "non-zero bits after the last byte (two bytes)"},
      {"Zm9vZh==", "non-zero leftover bits after whole groups"},
      {"ab-_", "URL-safe alphabet"},
      {"Zm9.", "punctuation"},
      {"Zm9\0"sv, "NUL byte"},
      {"\xC3\xA9Zm", "non-ASCII bytes"},
      {"\xFFZm9", "byte 0xFF"},
      {" Zm9", "leading space"},
      {"Zm9v    ", "trailing spaces"},
      {"Zm9vYmF\n", "line break in place of a character"},
      {"Zm9vYmFy\r\n\r\n", "trailing line breaks"},
      {"Zm9\tYmFy", "tab"},
      {"Zm9vYmFyZm9vYmFy\nZm9vYmFyZm9vYmF", "line-wrapped text"},
  };
  for (const auto& [text, why] : refused) {
    SCOPED_TRACE(why);
    EXPECT_EQ(base64Decode(text), std::nullopt);
  }
}

TEST(Base64, RefusesAnInvalidCharacterAtEveryPosition) {
  // A bad character anywhere must count, also deep inside a long text where the decoder runs fast.
  const auto valid = base64Encode(randomBytes(300, 1));
  // Without this check, text that never decoded would pass every case below. 300 bytes need no
  // padding, so the replaced character is a data character at each position.
  ASSERT_TRUE(base64Decode(valid));
  for (std::size_t position = 0; position < valid.size(); ++position) {
    auto text = valid;
    text[position] = '*';
    ASSERT_EQ(base64Decode(text), std::nullopt) << "at " << position;
  }
}

TEST(Base64, RefusesTruncatedTextUnlessItEndsOnAGroup) {
  // The text has 38 bytes, two more than a multiple of three, so padding stands in the last group
  // alone and no shorter cut contains it.
  const auto encoded = base64Encode(bytesOf("a text long enough for several groups!"));  // ends in "="
  ASSERT_TRUE(encoded.ends_with('='));
  for (std::size_t size = 0; size < encoded.size(); ++size) {
    SCOPED_TRACE(size);
    // A cut at 8 keeps two groups and must decode to the first 6 bytes, "a text"; a cut at 0 must
    // give an empty result, not a refusal.
    const auto decoded = base64Decode(std::string_view(encoded).substr(0, size));
    if (size % 4 == 0) {
      // A cut between groups cannot be noticed: it is the encoding of a shorter text.
      EXPECT_EQ(decoded, bytesOf(std::string_view("a text long enough for several groups!").substr(0, size / 4 * 3)));
    } else {
      EXPECT_EQ(decoded, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace velmora
