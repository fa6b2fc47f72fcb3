// The structure stage: JSONEvent to the completed keys and values.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/token_state_parser.hpp"
#include "testing/token_parser_run.hpp"

namespace velmora {
namespace {

using testing::cut;
using testing::structureOf;
using testing::StructureRun;
using testing::TokenEvent;
using testing::TokenItem;
using testing::TokenState;

StructureRun structure(const std::string& text) { return structureOf({text}); }

TEST(TokenStreamingParserStructure, EmitsKeysAndValuesInOrderOfCompletion) {
  struct Case {
    std::string text;
    std::vector<std::string> states;
  };
  // A number, bool or null completes only at the separator or closer after it, so `42` alone emits
  // nothing. Whitespace is dropped before digits are joined, so `[1 2]` holds 12. In `[xyz, +3,
  // E7, .5]` the characters that can't start a value are ignored, leaving 3, 7 and 5. Digits
  // without "." or exponent become an integer, so `-0` renders as `0`, but twenty nines don't fit
  // 64 bits and become the double 1e+20.
  const std::vector<Case> cases{
      {"[10,true]", {"value:10", "value:true", "value:[10,true]"}},
      {R"({"a":"b"})", {"key:a", "value:\"b\"", R"(value:{"a":"b"})"}},
      {"[1,2,3]", {"value:1", "value:2", "value:3", "value:[1,2,3]"}},
      {"[1e5,2E-3,-4]", {"value:100000.0", "value:0.002", "value:-4", "value:[100000.0,0.002,-4]"}},
      {"[12,12.0,1E3,1e3,1E-3,-0,99999999999999999999,1.]",
       {"value:12", "value:12.0", "value:1000.0", "value:1000.0", "value:0.001", "value:0", "value:1e+20",
        "value:1.0", "value:[12,12.0,1000.0,1000.0,0.001,0,1e+20,1.0]"}},
      {"[true,false,null]", {"value:true", "value:false", "value:null", "value:[true,false,null]"}},
      {R"({"a":1}{"a":2})", {"key:a", "value:1", R"(value:{"a":1})", "key:a", "value:2", R"(value:{"a":2})"}},
      {R"({"a":{"b":1},"c":[{"d":2}]})",
       {"key:a", "key:b", "value:1", R"(value:{"b":1})", "key:c", "key:d", "value:2", R"(value:{"d":2})",
        R"(value:[{"d":2}])", R"(value:{"a":{"b":1},"c":[{"d":2}]})"}},
      // Empty containers are values of their key or slot.
      {R"({"a":[],"b":{}})", {"key:a", "value:[]", "key:b", "value:{}", R"(value:{"a":[],"b":{}})"}},
      {"[[],{}]", {"value:[]", "value:{}", "value:[[],{}]"}},
      // A bare scalar stays pending; a bare string is a value.
      {"42", {}},
      {R"("hi")", {"value:\"hi\""}},
      {R"("")", {"value:\"\""}},
      // The first of two values under one key wins.
      {R"({"a":1,"a":2})", {"key:a", "value:1", "key:a", "value:2", R"(value:{"a":1})"}},
      // Tolerance: stray closers, a missing ":", numbers that run together, a missing ",".
      {"}", {"value:{}"}},
      {"]", {"value:[]"}},
      {R"({"a" 1})", {"key:a", "value:1", R"(value:{"a":1})"}},
      {"[1 2]", {"value:12", "value:[12]"}},
      {"[1,,2]", {"value:1", "value:2", "value:[1,2]"}},
      {R"({"a":1])", {"key:a", "value:1", "value:[1]"}},
      {R"([{"a":1])", {"key:a", "value:1", "value:[1]"}},
      {R"({"a":[1})", {"key:a", "value:1", R"(value:{"a":1})"}},
      {"[xyz, +3, E7, .5]", {"value:3", "value:7", "value:5", "value:[3,7,5]"}},
      {R"(["a", "b"])", {"value:\"a\"", "value:\"b\"", R"(value:["a","b"])"}},
      // Strings keep every character, escapes as the lexer gives them.
      {R"({"k\"ey":"a\\b\nc\u00e9"})", {"key:k\"ey", R"(value:"a\\b\ncé")", R"(value:{"k\"ey":"a\\b\ncé"})"}},
  };
  for (const auto& c : cases) {
    const auto run = structure(c.text);
    EXPECT_EQ(run.states, c.states) << c.text;
    EXPECT_EQ(run.error, "") << c.text;
  }
}

TEST(TokenStreamingParserStructure, WhitespaceOutsideStringsChangesNothing) {
  EXPECT_EQ(structure("{ \"a\" :\n 1 }"), structure(R"({"a":1})"));
  // Whole runs are compared, so the errors have to match as well as the states. The lexer hands CR
  // LF over as one character, which has to be dropped just like a single space.
  EXPECT_EQ(structure("\t[ 1 ,\r\n\t2 ]\n"), structure("[1,2]"));
}

TEST(TokenStreamingParserStructure, ContradictionsEndTheRunWithTheirError) {
  struct Case {
    std::string text;
    std::vector<std::string> states;  // emitted before the error
    std::string error;
  };
  // Raised at the first character of a number, so `{-` needs no digit. In `{"a":1,2}` the ","
  // completes the 1 and puts the object back to awaiting a key before the 2 arrives.
  const std::string awaitingNumber = "StateStackError.unexpectedState: Didn't expect a number while awaiting a key";
  // Nothing is wrong with `[tru` or `[1e` until the next separator or closer ends the text and it
  // is converted. States emitted by then stand, as `key:a` does for `{"a":tru}`. A "," outside any
  // container is unexpected, so `[1]2,` fails after its array is already out.
  const std::vector<Case> cases{
      {"{1}", {}, awaitingNumber},
      {"{-", {}, awaitingNumber},
      {R"({"a":1,2})", {"key:a", "value:1"}, awaitingNumber},
      {"{t", {}, "StateStackError.unexpectedState: Didn't expect a bool while awaiting a key"},
      {"{false", {}, "StateStackError.unexpectedState: Didn't expect a bool while awaiting a key"},
      {"{n", {}, "StateStackError.unexpectedState: Didn't expect a null while awaiting a key"},
      {R"({"a":tru})", {"key:a"}, "StateStackError.unexpectedState: Unable to convert string to bool."},
      {"[tru,", {}, "StateStackError.unexpectedState: Unable to convert string to bool."},
      {R"({"a":nul})", {"key:a"}, "StateStackError.unexpectedState: Should have been 'null'"},
      {"[-]", {}, "StateStackError.unexpectedState: Unable to convert string to integer or double."},
      {"[1.2.3]", {}, "StateStackError.unexpectedState: Unable to convert string to integer or double."},
      {"[1e]", {}, "StateStackError.unexpectedState: Unable to convert string to integer or double."},
      {R"({"":1})", {}, "StateStackError.unexpectedNil"},
      {",", {}, "ParserError.unexpectedEvent"},
      {"[1]2,", {"value:1", "value:[1]"}, "ParserError.unexpectedEvent"},
      {":", {}, "ParserError.unexpectedEvent"},
      {R"({"a"::)", {"key:a"}, ""},  // a second ":" still finds the key on top
      {R"({"a":"b" "c":1})", {"key:a", "value:\"b\"", "value:\"c\""}, "ParserError.unexpectedEvent"},
  };
  for (const auto& c : cases) {
    const auto run = structure(c.text);
    EXPECT_EQ(run.states, c.states) << c.text;
    EXPECT_EQ(run.error, c.error) << c.text;
  }
}

TEST(TokenStreamingParserStructure, ClosingQuoteWithoutOpenStringIsUnexpected) {
  // The lexer never produces this; a host feeding events directly can.
  detail::TokenStateParser parser;
  EXPECT_THROW(parser.consume(TokenEvent::endQuotedString(), [](const TokenState&) {}),
               LLM::TokenStreamingParser::ParserError);
}

TEST(TokenStreamingParserStructure, ValueStringsAreNotKeys) {
  detail::TokenStateParser parser;
  std::vector<TokenState> states;
  for (const auto& event : testing::lexFragments({R"({"a":"b"})"})) {
    parser.consume(event, [&](const TokenState& state) { states.push_back(state); });
  }
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0], TokenState::key("a"));
  EXPECT_EQ(states[1], TokenState::value(TokenItem::string("b", false)));
  // The string is handed out twice, alone and inside the finished object, and must not count as a
  // key in either place.
  EXPECT_FALSE(states[2].value().object().at("a").isKey());
}

TEST(TokenStreamingParserStructure, HugeAndTinyNumbersBecomeInfinityOrZero) {
  detail::TokenStateParser parser;
  std::vector<double> values;
  for (const auto& event : testing::lexFragments({"[1e999,-1e999,1e-999]"})) {
    parser.consume(event, [&](const TokenState& state) {
      // The text has no keys, so value() fits every state. The filter drops the fourth state, the
      // finished array, whose value is no number.
      if (state.value().kind() == TokenItem::Kind::number) values.push_back(state.value().number().double_());
    });
  }
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], std::numeric_limits<double>::infinity());
  EXPECT_EQ(values[1], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(values[2], 0.0);
}

// Two objects back to back, 100 bytes in all, with an escape in a key, empty containers, and
// characters of two and four bytes. The literal is split after `\x9F` because a hexadecimal escape
// takes in every hex digit that follows, and the next letter is an "e".
const std::string document =
    R"({"k\u00e9y":[1,-2.5e3,true,null,[]],"s":"a\\b\"c","n":{"x":false,"y":{}},"z":12})"
    "{\"g\":\"Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80\"}";

TEST(TokenStreamingParserStructure, StringRunsGiveTheStatesOfSingleCharacters) {
  struct Case {
    std::string text;
    std::vector<std::string> states;
  };
  const std::vector<Case> cases{
      // A prepended mark (U+0600) before the closing quote, a combining mark after the opening one: the
      // quotes end and open their strings all the same.
      {"[\"a\xD8\x80\", 1]", {"value:\"a\xD8\x80\"", "value:1", "value:[\"a\xD8\x80\",1]"}},
      {"[\"\xCC\x81q\", 1]", {"value:\"\xCC\x81q\"", "value:1", "value:[\"\xCC\x81q\",1]"}},
      // A backslash escapes the one scalar after it, here a combining mark.
      {"[\"\\\xCC\x81n\"]", {"value:\"\xCC\x81n\"", "value:[\"\xCC\x81n\"]"}},
      {R"(["esc\"aped\\", "\u00e9"])", {R"(value:"esc\"aped\\")", R"(value:"é")", R"(value:["esc\"aped\\","é"])"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(structureOf({c.text}, false).states, c.states) << c.text;
    EXPECT_EQ(structureOf({c.text}, true).states, c.states) << c.text;
  }
  // Cuts at 0 and at the full length are included. Both runs get the same cut, so this shows only
  // that the two agree; the next test ties cut text to whole text.
  for (std::size_t i = 0; i <= document.size(); ++i) {
    ASSERT_EQ(structureOf(cut(document, {i}), true), structureOf(cut(document, {i}), false)) << "cut at " << i;
  }
}

TEST(TokenStreamingParserStructure, AnyCutGivesTheStatesOfTheWholeText) {
  const auto whole = structure(document);
  // Without this check, a run that failed early could equal cut runs that failed alike, and the
  // loops below would prove little.
  ASSERT_EQ(whole.error, "");
  // The first object gives 18 states, 6 keys and 12 values counting itself; the second gives its
  // key, its string and itself.
  ASSERT_EQ(whole.states.size(), 21u);
  for (std::size_t i = 0; i <= document.size(); ++i) {
    // Starting `j` at `i` makes 101 * 102 / 2 = 5151 pairs for the 100 bytes, among them cuts
    // inside escapes, numbers and multi-byte characters.
    for (std::size_t j = i; j <= document.size(); ++j) {
      ASSERT_EQ(structureOf(cut(document, {i, j})), whole) << "cut at " << i << " and " << j;
    }
  }
  std::vector<std::string> bytes;
  for (const char byte : document) bytes.emplace_back(1, byte);
  EXPECT_EQ(structureOf(bytes), whole);
}

TEST(TokenStreamingParserStructure, DeepNestingDoesNotOverflowTheStack) {
  // Built, emitted at every level and released without recursion.
  constexpr std::size_t depth = 200000;
  detail::TokenStateParser parser;
  std::size_t emitted = 0;
  std::optional<TokenState> last;
  // Keeps a copy of each state, so the outermost array is the one left at the end. This is
  // affordable only if a copy shares its nested items: copying trees of 1, 2, up to 200000 levels
  // in full would take some 2 * 10^10 steps.
  const auto sink = [&](const TokenState& state) {
    ++emitted;
    last = state;
  };
  for (std::size_t i = 0; i < depth; ++i) parser.consume(TokenEvent::startArray(), sink);
  for (std::size_t i = 0; i < depth; ++i) parser.consume(TokenEvent::endArray(), sink);
  EXPECT_EQ(emitted, depth);
  std::size_t levels = 0;
  // Follows the first element down to the empty innermost array, 199999 steps for 200000 arrays.
  // It is a loop because a recursive walk this deep could overflow the stack in the test itself.
  for (const TokenItem* item = &last->value(); !item->array().empty(); item = &item->array().front()) ++levels;
  EXPECT_EQ(levels, depth - 1);
  // Parentheses matter here: braces could wrap the value in an array of one element, which passes
  // is_array() too. Only the outermost type is checked, since dump() and copying recurse once per
  // level.
  const auto json = nlohmann::json(last->value());  // converted without recursion as well
  EXPECT_TRUE(json.is_array());
}

}  // namespace
}  // namespace velmora
