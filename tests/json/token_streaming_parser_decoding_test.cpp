// The decoding stage and JSONItem: completed objects to the caller's type, JSON encoding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/token_event_parser.hpp"
#include "json/token_object_parser.hpp"
#include "support/json_optional.hpp"
#include "testing/token_parser_run.hpp"

namespace velmora {
namespace {

using testing::TokenItem;
using ParserError = LLM::TokenStreamingParser::ParserError;
using JSONNumber = TokenItem::JSONNumber;

struct Point {
  int a = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
void from_json(const nlohmann::json& json, Point& point) { point.a = json.at("a").get<int>(); }

// For the object marked "outer", the number of objects nested under "c", counted without recursion.
struct Depth {
  std::optional<std::size_t> levels;
};
void from_json(const nlohmann::json& json, Depth& depth) {
  if (!json.contains("outer")) return;
  depth.levels = 0;
  for (const auto* level = &json; level->contains("c"); level = &level->at("c")) ++*depth.levels;
}

// Decodes from any object.
struct Loose {
  std::optional<int> b;
  friend bool operator==(const Loose&, const Loose&) = default;
};
void from_json(const nlohmann::json& json, Loose& loose) { detail::getOptional(json, "b", loose.b); }

template <typename T>
struct Decoded {
  std::vector<T> values;
  std::string error;
};

// Lexing and decoding, as the stream wrappers and the streaming driver chain them.
template <typename T>
Decoded<T> decode(const std::vector<std::string>& fragments) {
  Decoded<T> out;
  detail::TokenObjectParser objects;
  const detail::TokenObjectParser::ObjectSink onObject = [&](const nlohmann::json& object) {
    try {
      out.values.push_back(object.get<T>());
    } catch (const std::exception&) {
    }
  };
  detail::TokenEventParser lexer;
  try {
    const auto toObjects = [&](LLM::TokenStreamingParser::JSONEvent::Kind kind, std::string_view character) {
      objects.consume(kind, character, onObject);
    };
    for (const auto& fragment : fragments) lexer.consume(fragment, toObjects);
    lexer.finish(toObjects);
  } catch (...) {
    out.error = testing::renderCurrentException();
  }
  return out;
}

template <typename T>
Decoded<T> decode(const std::string& text) {
  return decode<T>(std::vector<std::string>{text});
}

TEST(TokenStreamingParserDecoding, YieldsEveryCompletedObjectThatDecodes) {
  struct Case {
    std::string text;
    std::vector<Point> values;
    std::string error;
  };
  const std::vector<Case> cases{
      {R"({"a":1}{"a":2})", {{1}, {2}}, ""},
      {R"([{"a":1},{"a":"x"},{"b":2},{"a":3}])", {{1}, {3}}, ""},  // arrays are not decoded, objects in them are
      {R"({"p":{"a":5},"a":6})", {{5}, {6}}, ""},                  // inner first, then the outer object
      {R"({"a":12.0})", {{12}}, ""},
      {R"({"a":1}{"s":"bad)" "\xFF" R"(","a":2}{"a":3})", {{1}, {3}}, ""},  // not UTF-8: skipped
      {R"({"p":{"s":")" "\xFF" R"("},"a":7}{"a":8})", {{8}}, ""},            // and so is what holds it
      {R"({"a":1}{1})", {{1}}, "StateStackError.unexpectedState: Didn't expect a number while awaiting a key"},
      {R"({"a":1})" "[7]" R"({"a":2})", {{1}, {2}}, ""},
  };
  for (const auto& c : cases) {
    const auto decoded = decode<Point>(c.text);
    EXPECT_EQ(decoded.values, c.values) << c.text;
    EXPECT_EQ(decoded.error, c.error) << c.text;
  }
}

TEST(TokenStreamingParserDecoding, NestedObjectsMatchingTheTypeYieldInnerFirst) {
  const auto decoded = decode<Loose>(R"({"b":1,"c":{"b":2},"d":[{}]})");
  EXPECT_EQ(decoded.values, (std::vector<Loose>{{2}, {std::nullopt}, {1}}));
  // A stray "}" completes an empty object, which a type that accepts one decodes.
  EXPECT_EQ(decode<Loose>("}").values, (std::vector<Loose>{{std::nullopt}}));
}

TEST(TokenStreamingParserDecoding, EveryObjectDecodesWithAllItHolds) {
  const std::string text = R"({"a":{"b":[{"c":1}],"d":"x"},"e":[[{}]],"f":{"g":{"h":null}}})";
  std::vector<nlohmann::json> expected;
  for (const char* object : {R"({"c":1})", R"({"b":[{"c":1}],"d":"x"})", "{}", R"({"h":null})",
                             R"({"g":{"h":null}})", text.c_str()}) {
    expected.push_back(nlohmann::json::parse(object));
  }
  EXPECT_EQ(decode<nlohmann::json>(text).values, expected);
}

TEST(TokenStreamingParserDecoding, OneByteFragmentsYieldTheSameValues) {
  const std::string text = R"({"a":1} {"p":{"a":-20},"a":3}[{"a":4}])";
  std::vector<std::string> bytes;
  for (const char byte : text) bytes.emplace_back(1, byte);
  EXPECT_EQ(decode<Point>(bytes).values, decode<Point>(text).values);
  EXPECT_EQ(decode<Point>(text).values, (std::vector<Point>{{1}, {-20}, {3}, {4}}));
}

TEST(TokenStreamingParserDecoding, DeeplyNestedObjectsAreDecodedAtEveryDepthInLinearTime) {
  // Each level is decoded once; building each level's JSON afresh would take some 10^9 steps here.
  constexpr std::size_t depth = 50000;
  std::string text = R"({"outer":true,"c":)";
  for (std::size_t i = 1; i < depth; ++i) text += R"({"b":1,"c":)";
  text += "{}";
  for (std::size_t i = 0; i < depth; ++i) text += "}";
  const auto decoded = decode<Depth>(text);
  ASSERT_EQ(decoded.values.size(), depth + 1);
  EXPECT_EQ(decoded.values.back().levels, depth);
}

TEST(TokenStreamingParserItem, EncodesAsJSON) {
  const auto item = TokenItem::object({
      {"array", TokenItem::array({TokenItem::number(JSONNumber::int_(-3)), TokenItem::boolean(false)})},
      {"double", TokenItem::number(JSONNumber::double_(2.0))},
      {"int", TokenItem::number(JSONNumber::int_(2))},
      {"key", TokenItem::string("k", true)},
      {"null", TokenItem::null()},
      {"string", TokenItem::string("s", false)},
  });
  const auto json = nlohmann::json(item);
  EXPECT_EQ(json.dump(), R"({"array":[-3,false],"double":2.0,"int":2,"key":"k","null":null,"string":"s"})");
  EXPECT_TRUE(json.at("int").is_number_integer());
  EXPECT_TRUE(json.at("double").is_number_float());
}

TEST(TokenStreamingParserItem, DecodesAsItsEncodedTextWould) {
  const auto item = TokenItem::array({
      TokenItem::number(JSONNumber::int_(7)),
      TokenItem::number(JSONNumber::int_(-7)),
      TokenItem::number(JSONNumber::double_(0.5)),
      TokenItem::number(JSONNumber::double_(std::numeric_limits<double>::infinity())),
      TokenItem::object({{"é", TokenItem::string("\xF0\x9F\x98\x80", false)}}),
  });
  const auto viaText = nlohmann::json::parse(nlohmann::json(item).dump());
  const auto decoded = item.decoded<nlohmann::json>();
  EXPECT_EQ(decoded, viaText);
  for (std::size_t i = 0; i < viaText.size(); ++i) EXPECT_EQ(decoded[i].type(), viaText[i].type()) << i;
  EXPECT_EQ(item.decoded<std::vector<nlohmann::json>>().size(), 5u);
}

TEST(TokenStreamingParserItem, TextThatIsNotUTF8CannotBeDecoded) {
  for (const auto& item : {TokenItem::string("a\xC3", false),
                           TokenItem::object({{"\xED\xA0\x80", TokenItem::null()}}),  // an encoded surrogate
                           TokenItem::array({TokenItem::array({TokenItem::string("\xC0\x80", false)})})}) {
    try {
      (void)item.decoded<nlohmann::json>();
      ADD_FAILURE() << "decoded";
    } catch (const ParserError& error) {
      EXPECT_EQ(error, ParserError(ParserError::Kind::unableToDecodeData));
    }
  }
}

TEST(TokenStreamingParserItem, DecoderErrorsPassThrough) {
  EXPECT_THROW((void)TokenItem::string("x", false).decoded<Point>(), nlohmann::json::type_error);
  EXPECT_THROW((void)TokenItem::object({}).decoded<Point>(), nlohmann::json::out_of_range);
}

}  // namespace
}  // namespace velmora
