/*
 * Tests UTF-8 validation and repair against a shared table of byte sequences that sit on the
 * borders between well-formed and ill-formed. The validator sees each sequence alone, then shifted
 * through ASCII padding, and then as damage within a long text. Repair is compared with exact
 * results from a second table, and is run over the first table as well, where its output must be
 * valid and well-formed input must come back unchanged.
 */
#include "velmora/support/utf8.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::string_view_literals;

// Holds a view, not a C string, so that a sequence may contain a NUL byte.
struct Case {
  std::string_view bytes;
  bool valid;
  const char* why;
};

// The sv suffix takes the length from the literal: "a\0b"sv has three bytes, where a conversion
// from const char* would stop after one. Rows come in pairs around each limit, such as F4 8F BF BF
// for the last scalar value and F4 90 80 80 for the first number beyond it.
const Case cases[] = {
    {""sv, true, "empty"},
    {"plain ASCII text"sv, true, "ASCII"},
    {"a\0b"sv, true, "NUL is a scalar value"},
    {"\x7F"sv, true, "U+007F, the last one-byte value"},
    {"\xC2\x80"sv, true, "U+0080, the first two-byte value"},
    {"caf\xC3\xA9"sv, true, "U+00E9"},
    {"\xDF\xBF"sv, true, "U+07FF, the last two-byte value"},
    {"\xE0\xA0\x80"sv, true, "U+0800, the first three-byte value"},
    {"\xE2\x82\xAC"sv, true, "U+20AC"},
    {"\xED\x9F\xBF"sv, true, "U+D7FF, just below the surrogates"},
    {"\xEE\x80\x80"sv, true, "U+E000, just above the surrogates"},
    {"\xEF\xBF\xBE\xEF\xBF\xBF"sv, true, "noncharacters U+FFFE U+FFFF"},
    {"\xF0\x90\x80\x80"sv, true, "U+10000, the first four-byte value"},
    {"\xF0\x9F\x98\x80"sv, true, "U+1F600"},
    {"\xF4\x8F\xBF\xBF"sv, true, "U+10FFFF, the last scalar value"},
    {"\xE4\xBD\xA0\xE5\xA5\xBD, world \xF0\x9F\x8C\x8D!"sv, true, "mixed"},

    {"\x80"sv, false, "lone continuation byte"},
    {"a\xBF"sv, false, "continuation byte after ASCII"},
    {"\xC3\xA9\xA9"sv, false, "one continuation byte too many"},
    {"\xC0\x80"sv, false, "overlong NUL"},
    {"\xC1\xBF"sv, false, "overlong U+007F"},
    {"\xE0\x80\x80"sv, false, "overlong NUL in three bytes"},
    {"\xE0\x9F\xBF"sv, false, "overlong U+07FF"},
    {"\xF0\x80\x80\x80"sv, false, "overlong NUL in four bytes"},
    {"\xF0\x8F\xBF\xBF"sv, false, "overlong U+FFFF"},
    {"\xED\xA0\x80"sv, false, "surrogate U+D800"},
    {"\xED\xBF\xBF"sv, false, "surrogate U+DFFF"},
    {"\xED\xA0\xBD\xED\xB8\x80"sv, false, "surrogate pair encoded as two sequences (CESU-8)"},
    {"\xF4\x90\x80\x80"sv, false, "U+110000"},
    {"\xF5\x80\x80\x80"sv, false, "lead byte F5"},
    {"\xF7\xBF\xBF\xBF"sv, false, "lead byte F7"},
    {"\xF8\x88\x80\x80\x80"sv, false, "five-byte form"},
    {"\xFE"sv, false, "byte FE"},
    {"\xFF"sv, false, "byte FF"},
    {"\xC3"sv, false, "two-byte sequence cut after its lead"},
    {"\xE2\x82"sv, false, "three-byte sequence cut short"},
    {"\xF0\x9F\x98"sv, false, "four-byte sequence cut short"},
    {"ok \xF0\x9F"sv, false, "cut short at the end of text"},
    {"\xC3(a"sv, false, "ASCII in place of a continuation byte"},
    {"\xE2(\xA1"sv, false, "ASCII as second byte of three"},
    {"\xE2\x82("sv, false, "ASCII as third byte of three"},
    {"\xF0(\x8C\xBC"sv, false, "ASCII as second byte of four"},
    {"\xF0\x9F\x98("sv, false, "ASCII as fourth byte of four"},
    {"\xE2\x82\xC3\xA9"sv, false, "new sequence inside a sequence"},
};

TEST(UTF8, AcceptsExactlyTheWellFormedSequences) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(isValidUTF8(c.bytes), c.valid);
  }
}

TEST(UTF8, JudgesEachCaseTheSameAtEveryOffsetInsideASCIIText) {
  // The ASCII prefix and suffix move each case across the eight-byte steps of the fast path.
  for (const auto& c : cases) {
    // Eighteen prefixes and four suffixes give 72 texts for each case. With a prefix of 7, for
    // example, a two-byte sequence has its lead at offset 7 and its continuation at offset 8, on
    // either side of an eight-byte border.
    for (std::size_t prefix = 0; prefix <= 17; ++prefix) {
      // Suffix 0 leaves a cut sequence at the end of the text; the others put a 'y' where its next
      // byte belongs. Both must be refused, so the expected answer does not depend on the padding.
      for (const std::size_t suffix : {0, 1, 8, 9}) {
        const auto text = std::string(prefix, 'x') + std::string(c.bytes) + std::string(suffix, 'y');
        ASSERT_EQ(isValidUTF8(text), c.valid) << c.why << ", after " << prefix << " and before " << suffix << " ASCII bytes";
      }
    }
  }
}

TEST(UTF8, FindsOneBadByteDeepInsideLongText) {
  std::string text;
  // Each repeat is 16 bytes long, 16000 in all, and mixes sequences of one, two and four bytes.
  for (int i = 0; i < 1000; ++i) text += "text \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 ";
  ASSERT_TRUE(isValidUTF8(text));
  // These offsets are 0, 8000 and 15999: the first 't', the 't' that opens repeat 501, and the
  // final space. FF is valid nowhere, so one such byte must spoil the text.
  for (const std::size_t position : {std::size_t{0}, text.size() / 2, text.size() - 1}) {
    auto broken = text;
    broken[position] = '\xFF';
    EXPECT_FALSE(isValidUTF8(broken)) << "at " << position;
  }
  // Dropping three bytes removes the space and the emoji's last two bytes, which leaves F0 9F at
  // the end.
  EXPECT_FALSE(isValidUTF8(std::string_view(text).substr(0, text.size() - 3)));  // cuts the last emoji
}

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD (the Unicode standard's practice,
// which the WHATWG decoder follows): a sequence cut short is one subpart, a byte that no well-formed
// sequence can hold at its place is one of its own.
TEST(UTF8, RepairsEachMaximalSubpartToOneReplacementCharacter) {
  constexpr std::string_view r = "\xEF\xBF\xBD";
  const auto fffd = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += r;
    return text;
  };
  struct Repair {
    std::string_view bytes;
    std::string repaired;
    const char* why;
  };
  // In ED A0 80, ED allows only 80 to 9F next, so ED ends alone and A0 and 80 each stand alone:
  // three replacements. In E2 82 C3 A9, the first two bytes are a good beginning that C3 breaks
  // off: one replacement, then the intact C3 A9. The literal before "b" is split because b is a
  // hex digit and would otherwise extend the \x82 escape.
  const Repair repairs[] = {
      {"\xFF\xFE"sv, fffd(2), "two bytes that begin nothing"},
      {"a\xE2\x82" "b"sv, "a" + fffd(1) + "b", "a three-byte sequence cut short is one subpart"},
      {"\xE2\x82"sv, fffd(1), "cut short at the end"},
      {"\xED\xA0\x80"sv, fffd(3), "a surrogate: ED cannot be followed by A0"},
      {"\xC0\xAF"sv, fffd(2), "overlong: C0 begins nothing"},
      {"\xE0\x80\x80"sv, fffd(3), "overlong three-byte form"},
      {"\xF0\x9F\x98("sv, fffd(1) + "(", "four-byte sequence cut by ASCII"},
      {"\xF4\x90\x80\x80"sv, fffd(4), "above U+10FFFF: F4 cannot be followed by 90"},
      {"\xF8\x88\x80\x80\x80"sv, fffd(5), "five-byte form"},
      {"\xC3\xA9\xA9"sv, "\xC3\xA9" + fffd(1), "one continuation byte too many"},
      {"\xE2\x82\xC3\xA9"sv, fffd(1) + "\xC3\xA9", "a new sequence inside a sequence"},
      {"\xEF\xBF\xBD"sv, fffd(1), "U+FFFD itself stays"},
  };
  for (const auto& c : repairs) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(repairedUTF8(c.bytes), c.repaired);
  }
  // The first table has no exact repairs, so its ill-formed rows are held only to yielding valid
  // text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto repaired = repairedUTF8(c.bytes);
    EXPECT_TRUE(isValidUTF8(repaired));
    if (c.valid) {
      EXPECT_EQ(repaired, c.bytes);
    }
  }
}

}  // namespace
}  // namespace velmora
