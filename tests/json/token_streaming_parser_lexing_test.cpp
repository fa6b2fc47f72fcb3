// The lexing stage: fragments of text to JSONEvent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/token_event_parser.hpp"
#include "testing/log_capture.hpp"
#include "testing/token_parser_run.hpp"

namespace velmora {
namespace {

using testing::cut;
using testing::lexFragments;
using testing::LogCapture;
using testing::render;

std::string lexed(std::string_view text) { return render(lexFragments({std::string(text)})); }

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(TokenStreamingParserLexing, EventsByModeAndCharacter) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string events;
  };
  const std::vector<Case> cases{
      {R"({"a":[1,true]})", "{ « 'a' » : [ '1' , 't' 'r' 'u' 'e' ] }"},
      {"{ \"a\" :\t1 }", "{ ' ' « 'a' » ' ' : '\t' '1' ' ' }"},
      {"[\r\n]", "[ '\r\n' ]"},  // CR LF is one grapheme cluster
      {R"("{[,:]}")", "« '{' '[' ',' ':' ']' '}' »"},
      {R"("a\nb\tc\r\b\f")", "« 'a' '\n' 'b' '\t' 'c' '\r' '\b' '\f' »"},
      {R"("\\ \" \/ \x")", "« '\\' ' ' '\"' ' ' '/' ' ' 'x' »"},
      {R"("\u00e9\u0041")", "« 'é' 'A' »"},
      {R"("\uD83D\uDE00\ud83d\ude00")", "« '😀' '😀' »"},  // escaped surrogate pairs
      {R"("\u0000")", "« '\0' »"s},
      {R"(\u0041)", "'\\' 'u' '0' '0' '4' '1'"},  // no escapes outside strings
      {R"("a)", "« 'a'"},                          // an unterminated string is simply abandoned
      {R"("\)", "«"},
      {"\"e\xCC\x81\"", "« 'e\xCC\x81' »"},  // e + combining acute: one character
      {"\"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB\"", "« '👩‍💻' »"},  // an emoji ZWJ sequence
      {"\"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\"", "« '🇩🇪' '🇫🇷' »"},
      {"\"\\n\xCC\x81\"", "« '\n' '\xCC\x81' »"},  // an escape takes one scalar, not the mark after it
      {"[\xFF,\xC3]", "[ '\xFF' , '\xC3' ]"},         // bytes that are not UTF-8 stand alone
  };
  for (const auto& c : cases) EXPECT_EQ(lexed(c.text), c.events) << c.text;
}

// A quote, brace or bracket is structural whatever marks the segmentation rules would join it with.
TEST(TokenStreamingParserLexing, StructureIsDecidedPerScalar) {
  struct Case {
    const char* what;
    std::string text;
    std::string events;
  };
  const std::vector<Case> cases{
      {"combining acute first", "[\"\xCC\x81x\",1]", "[ « '\xCC\x81' 'x' » , '1' ]"},
      {"zero width joiner first", "{\"k\":\"\xE2\x80\x8D\"}", "{ « 'k' » : « '\xE2\x80\x8D' » }"},
      {"variation selector first", "[\"\xEF\xB8\x8F\"]", "[ « '\xEF\xB8\x8F' » ]"},
      {"skin tone modifier first", "[\"\xF0\x9F\x8F\xBD\"]", "[ « '\xF0\x9F\x8F\xBD' » ]"},
      {"Devanagari vowel sign first", "[\"\xE0\xA4\xBF\"]", "[ « '\xE0\xA4\xBF' » ]"},
      {"two marks first: one cluster", "[\"\xCC\x81\xCC\x81\"]", "[ « '\xCC\x81\xCC\x81' » ]"},
      {"prepended mark last", "[\"a\xD8\x80\",\"b\"]", "[ « 'a' '\xD8\x80' » , « 'b' » ]"},
      {"prepended mark before a backslash", "[\"\xD8\x80\\n\"]", "[ « '\xD8\x80' '\n' » ]"},
      {"a mark after the closing quote", "[\"a\"\xCC\x81]", "[ « 'a' » '\xCC\x81' ]"},
      {"a mark after a bracket", "[\xCC\x81]", "[ '\xCC\x81' ]"},
      {"prepended mark before a bracket", "[\xD8\x80]", "[ '\xD8\x80' ]"},
      {"a mark after a hexadecimal digit", "[\"\\u00e\xCC\x81\"]", "[ « '\\' 'u' '0' '0' 'e' '\xCC\x81' » ]"},
  };
  LogCapture quiet;  // the last case logs its bad escape
  for (const auto& c : cases) EXPECT_EQ(lexed(c.text), c.events) << c.what;
}

TEST(TokenStreamingParserLexing, BadUnicodeEscapesAreLoggedAndPassedOnRaw) {
  struct Case {
    const char* text;
    const char* events;
    std::vector<std::string> assertions;  // message ends
    std::vector<std::string> errors;      // general channel
  };
  const std::string invalid = "Invalid JSON detected. Invalid character in unicode escape.";
  const std::string scalar = "Unable to decode unicode scalar.";
  const std::vector<Case> cases{
      {R"("\u00zz")", "« '\\' 'u' '0' '0' 'z' 'z' »", {invalid}, {"Invalid character in unicode escape: z"}},
      // Lone surrogates, however the escape after a high one goes on.
      {R"("\uDE00\uD83D")", "« '\\' 'u' 'D' 'E' '0' '0' '\\' 'u' 'D' '8' '3' 'D' »", {scalar, scalar}, {}},
      {R"("\uD83Dx")", "« '\\' 'u' 'D' '8' '3' 'D' 'x' »", {scalar}, {}},
      {R"("\uD83D\n")", "« '\\' 'u' 'D' '8' '3' 'D' '\n' »", {scalar}, {}},
      {R"("\uD83D\u0041")", "« '\\' 'u' 'D' '8' '3' 'D' 'A' »", {scalar}, {}},
      {R"("\uD83D\uD83D\uDE00")", "« '\\' 'u' 'D' '8' '3' 'D' '😀' »", {scalar}, {}},
      {R"("\uD83D\u00zz")", "« '\\' 'u' 'D' '8' '3' 'D' '\\' 'u' '0' '0' 'z' 'z' »", {scalar, invalid},
       {"Invalid character in unicode escape: z"}},
      {R"("\uD83D)", "« '\\' 'u' 'D' '8' '3' 'D'", {scalar}, {}},  // at the end of input
      {R"("\uD83D\)", "« '\\' 'u' 'D' '8' '3' 'D'", {scalar}, {}},
      {R"("\u0"x")", "« '\\' 'u' '0' '\"' 'x' »", {invalid}, {"Invalid character in unicode escape: \""}},
      {"\"\\u\xC3\xA9\"", "« '\\' 'u' 'é' »", {invalid}, {"Invalid character in unicode escape: é"}},
      {R"("\u12)", "«", {}, {}},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    EXPECT_EQ(lexed(c.text), c.events) << c.text;
    const auto assertions = capture.messages("Assert");
    ASSERT_EQ(assertions.size(), c.assertions.size()) << c.text;
    for (std::size_t i = 0; i < assertions.size(); ++i) {
      EXPECT_TRUE(assertions[i].rfind("#Assert *** Assertion failure #", 0) == 0) << assertions[i];
      EXPECT_TRUE(endsWith(assertions[i], " " + c.assertions[i])) << assertions[i];
    }
    EXPECT_EQ(capture.messages("Velmora"), c.errors) << c.text;
    for (const auto& line : capture.lines()) EXPECT_EQ(line.level, spdlog::level::err);
  }
}

// A document with every kind of event, escapes, "\u" escapes (a surrogate pair among them), multi-byte
// characters and marks next to quotes, but no cluster of several scalars (cutting one of those is
// covered below).
const std::string document =
    "{\"k\\u00e9y\":[1,-2.5e3,true,null],\"s\":\"a\\\\b\\\"c\\n\\u00zz\\uD83D\\uDE00\",\"g\":\"Gr\xC3\xBC\xC3\x9F"
    "e \xE6\x9D\xB1 \xF0\x9F\x98\x80\",\n \"o\":{\"x\":false},\"\xCC\x81\":\"\xD8\x80\"}";

TEST(TokenStreamingParserLexing, AnyCutGivesTheEventsOfTheWholeText) {
  LogCapture quiet;  // the \u00zz escape logs on every run
  const auto whole = lexFragments({document});
  for (std::size_t i = 0; i <= document.size(); ++i) {
    for (std::size_t j = i; j <= document.size(); ++j) {
      ASSERT_EQ(lexFragments(cut(document, {i, j})), whole) << "cut at " << i << " and " << j;
    }
  }
}

TEST(TokenStreamingParserLexing, OneByteOrOneScalarFragmentsGiveTheEventsOfTheWholeText) {
  LogCapture quiet;
  const auto whole = lexFragments({document});
  std::vector<std::string> bytes, scalars;
  for (const char byte : document) {
    bytes.emplace_back(1, byte);
    if ((static_cast<unsigned char>(byte) & 0xC0) == 0x80) {
      scalars.back() += byte;
    } else {
      scalars.emplace_back(1, byte);
    }
  }
  EXPECT_EQ(lexFragments(bytes), whole);
  EXPECT_EQ(lexFragments(scalars), whole);
}

TEST(TokenStreamingParserLexing, ClustersAreFoundWithinEachFragment) {
  // e + combining acute: one character when whole, two when the producer cuts between them.
  EXPECT_EQ(render(lexFragments({"\"e", "\xCC\x81\""})), "« 'e' '\xCC\x81' »");
  // A quote ends its string whether the mark after it comes in the same fragment or not.
  EXPECT_EQ(render(lexFragments({"\"a\"\xCC\x81"})), "« 'a' » '\xCC\x81'");
  EXPECT_EQ(render(lexFragments({"\"a\"", "\xCC\x81"})), "« 'a' » '\xCC\x81'");
  // A UTF-8 sequence cut in the middle is joined again; left unfinished at the end, its bytes stand alone.
  EXPECT_EQ(render(lexFragments({"\"\xE6", "\x9D", "\xB1\""})), "« '\xE6\x9D\xB1' »");
  EXPECT_EQ(render(lexFragments({"\"\xE6\x9D"})), "« '\xE6' '\x9D'");
  EXPECT_EQ(render(lexFragments({"\"\xE6", "x\""})), "« '\xE6' 'x' »");
}

}  // namespace
}  // namespace velmora
