// The decoding stage and JSONItem: completed objects to the caller's type, JSON encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/token_event_parser.hpp"
#include "json/token_item_converter.hpp"
#include "json/token_object_parser.hpp"
#include "support/json_optional.hpp"
#include "testing/fragments.hpp"
#include "testing/log_capture.hpp"
#include "testing/reference_files.hpp"
#include "testing/reference_token_parser.hpp"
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
      // A number beyond the range of a double: no JSON number, so the object and what holds it are skipped.
      {R"({"a":1}{"a":2,"b":1e999}{"a":3})", {{1}, {3}}, ""},
      {R"({"p":{"a":4,"x":[-1E400]},"a":5}{"a":6})", {{6}}, ""},
      {R"({"a":7,"t":1e-999})", {{7}}, ""},  // too small: zero, as JSON decoders read it
      // Quotes next to combining and prepended marks open and close their strings.
      {"[{\"a\":1,\"s\":\"\xCC\x81\"},{\"s\":\"\xE2\x80\x8D\",\"a\":2},{\"a\":3,\"s\":\"x\xD8\x80\"}]",
       {{1}, {2}, {3}}, ""},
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

TEST(TokenStreamingParserDecoding, StringsDecodeAsJSONHasThem) {
  const std::string text = R"({"s":"a\nb\tc\rd\be\ff\\g\"h\/i\u00e9\uD83D\uDE00","\u00e9\n":"\uDBFF\uDFFF"})";
  EXPECT_EQ(decode<nlohmann::json>(text).values, std::vector{nlohmann::json::parse(text)});
}

TEST(TokenStreamingParserDecoding, OneByteFragmentsYieldTheSameValues) {
  const std::string text = R"({"a":1} {"p":{"a":-20},"a":3}[{"a":4}])";
  std::vector<std::string> bytes;
  for (const char byte : text) bytes.emplace_back(1, byte);
  EXPECT_EQ(decode<Point>(bytes).values, decode<Point>(text).values);
  EXPECT_EQ(decode<Point>(text).values, (std::vector<Point>{{1}, {-20}, {3}, {4}}));
}

// An object `levels` levels deep marked "outer", each level an object holding the next under "c";
// `arrays` arrays around the innermost, empty object.
std::string nestedObjects(std::size_t levels, std::size_t arrays = 0) {
  std::string text = R"({"outer":true,"c":)";
  for (std::size_t i = 2; i < levels; ++i) text += R"({"b":1,"c":)";
  text += std::string(arrays, '[') + "{}" + std::string(arrays, ']');
  for (std::size_t i = 1; i < levels; ++i) text += "}";
  return text;
}

TEST(TokenStreamingParserDecoding, ObjectsNestedDeeperThanTheLimitAreSkippedAndLogged) {
  constexpr std::size_t limit = detail::TokenItemConverter::maxObjectNesting;
  const std::string logged = "TokenStreamingParser: skipped an object nested deeper than 512 levels";
  struct Case {
    const char* what;
    std::string text;
    std::size_t decoded;                // objects decoded, innermost first
    std::optional<std::size_t> outer;   // the nesting under "c" seen by the outer object, if decoded
    std::vector<std::string> messages;  // on the library's log channel
  };
  const std::vector<Case> cases{
      {"at the limit", nestedObjects(limit), limit, limit - 1, {}},
      {"one level deeper", nestedObjects(limit + 1), limit, std::nullopt, {logged}},
      // Each object at every depth is decoded once: building its JSON afresh would take some 10^9 steps.
      {"far deeper: one line for the whole tree", nestedObjects(50000), limit, std::nullopt, {logged}},
      {"arrays count as levels", nestedObjects(2, limit - 2), 2, 1, {}},
      {"arrays count as levels, one too many", nestedObjects(2, limit - 1), 1, std::nullopt, {logged}},
  };
  for (const auto& c : cases) {
    testing::LogCapture capture;
    const auto decoded = decode<Depth>(c.text);
    EXPECT_EQ(decoded.values.size(), c.decoded) << c.what;
    EXPECT_EQ(decoded.error, "") << c.what;
    if (!decoded.values.empty()) {
      EXPECT_EQ(decoded.values.back().levels, c.outer) << c.what;
    }
    EXPECT_EQ(capture.messages("Velmora"), c.messages) << c.what;
  }
}

// Hostile nesting must not crash the host: copying a JSON value recurses once per level.
TEST(TokenStreamingParserDecoding, DeeplyNestedObjectsDecodeAsJSONWithinTheLimit) {
  testing::LogCapture quiet;
  const auto decoded = decode<nlohmann::json>(nestedObjects(70000));
  ASSERT_EQ(decoded.values.size(), detail::TokenItemConverter::maxObjectNesting);
  std::size_t levels = 1;
  for (const auto* level = &decoded.values.back(); level->contains("c"); level = &level->at("c")) ++levels;
  EXPECT_EQ(levels, detail::TokenItemConverter::maxObjectNesting);
}

// Documents that nlohmann/json reads: marks next to quotes, every escape, numbers at the edges of
// their types, duplicate keys, empty containers, nesting past the limit, an empty key, real answers.
std::vector<std::string> agreementDocuments() {
  std::vector<std::string> documents{
      R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
      "{\"s\":\"\xCC\x81\",\"z\":\"\xE2\x80\x8D\",\"v\":\"\xEF\xB8\x8F\",\"t\":\"\xF0\x9F\x8F\xBD\","
      "\"d\":\"\xE0\xA4\xBF\",\"p\":\"\xD8\x80\",\"o\":{\"\xCC\x81k\":\"x\xD8\x80\"}}",
      "[{\"e\":\"e\xCC\x81\\\"\xCC\x81\",\"f\":\"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB\"}]",
      R"({"s":"a\nb\tc\rd\be\ff\\g\"h\/i\u00e9\uD83D\uDE00\u0000","\ud83d\ude00\n":[{"x":"\u20AC\uDBFF\uDFFF"}]})",
      R"([{"i":0,"n":-0,"m":-12,"max":9223372036854775807,"min":-9223372036854775808,"over":9223372036854775808,)"
      R"("u":18446744073709551616,"f":1.5,"e":1e5,"E":-2E-3,"z":-0.0,"tiny":1e-400,"huge":-1.7e308}])",
      R"({"a":1,"a":2,"o":{"k":[1],"k":{"x":1}}})",
      R"({"a":{},"b":[],"c":[{}],"d":[[]],"e":[{"f":[{}]}]})",
      "{ \"a\" :\n\t[ 1 ,\r\n 2 ] , \"b\" : { } }",
      R"(["{","}","[\"]",":",","])",
      "{\"Gr\xC3\xBC\xC3\x9F\":\"\xE6\x9D\xB1\xE4\xBA\xAC\",\"\xE2\x9C\x93\":true}",
      R"([{"a":1},{"b":{"":2}},{"c":3}])",
      "42", R"("hi")", "[]",
      nestedObjects(520),
  };
  for (const char* file : {"response-structured-output-gpt-4o-mini.json", "response-reasoning-o3-mini.json",
                           "moderation-omni-text-image.json", "images-generations-gpt-image-1.json",
                           "response-text-gpt-4o-mini.json"}) {
    documents.push_back(testing::readReferenceFile(std::string("recorded-streams/") + file));
  }
  return documents;
}

TEST(TokenStreamingParserDecoding, AgreesWithJSONDecodingWholeAndCutAnywhere) {
  testing::LogCapture quiet;  // the deep document logs on every run
  for (const auto& text : agreementDocuments()) {
    const auto reference = testing::ReferenceTokenObjects::of(text);
    ASSERT_TRUE(reference) << text;
    const std::string error = reference->emptyKey ? "StateStackError.unexpectedNil" : "";
    const auto agrees = [&](const std::vector<std::string>& fragments) {
      const auto decoded = decode<nlohmann::json>(fragments);
      return decoded.values == reference->objects && decoded.error == error;
    };
    ASSERT_TRUE(agrees({text})) << text;
    std::vector<std::string> bytes;
    for (const char byte : text) bytes.emplace_back(1, byte);
    ASSERT_TRUE(agrees(bytes)) << text;
    // Every cut of the small documents, the real answers (and all in sanitizer builds) on a sample; the
    // deep one only whole and in bytes (decoding its 512 objects as JSON copies some 10^5 values).
    if (text.size() > 5000) continue;
    const std::size_t stride = testing::cutSampling * std::max<std::size_t>(1, text.size() / 1024);
    for (std::size_t i = 0; i <= text.size(); i += stride) ASSERT_TRUE(agrees(testing::cut(text, {i}))) << i << text;
    if (text.size() > 64) continue;
    for (std::size_t i = 0, pair = 0; i <= text.size(); ++i) {
      for (std::size_t j = i; j <= text.size(); ++j) {
        if (pair++ % testing::cutSampling != 0) continue;
        ASSERT_TRUE(agrees(testing::cut(text, {i, j}))) << i << " " << j << text;
      }
    }
  }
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
      TokenItem::object({{"é", TokenItem::string("\xF0\x9F\x98\x80", false)}}),
  });
  const auto viaText = nlohmann::json::parse(nlohmann::json(item).dump());
  const auto decoded = item.decoded<nlohmann::json>();
  EXPECT_EQ(decoded, viaText);
  for (std::size_t i = 0; i < viaText.size(); ++i) EXPECT_EQ(decoded[i].type(), viaText[i].type()) << i;
  EXPECT_EQ(item.decoded<std::vector<nlohmann::json>>().size(), 4u);
}

// An item nested far deeper than any stack allows recursion for reaches the caller whole.
TEST(TokenStreamingParserItem, DecodesADeeplyNestedItemAsJSON) {
  constexpr std::size_t depth = 200'000;
  auto item = TokenItem::array({});
  for (std::size_t i = 1; i < depth; ++i) item = TokenItem::array({std::move(item)});
  const auto json = item.decoded<nlohmann::json>();
  std::size_t levels = 1;
  for (const auto* level = &json; !level->empty(); level = &level->front()) ++levels;
  EXPECT_EQ(levels, depth);
}

TEST(TokenStreamingParserItem, TextThatIsNotUTF8OrANumberThatIsNotFiniteCannotBeDecoded) {
  const double infinity = std::numeric_limits<double>::infinity();
  for (const auto& item : {TokenItem::string("a\xC3", false),
                           TokenItem::object({{"\xED\xA0\x80", TokenItem::null()}}),  // an encoded surrogate
                           TokenItem::array({TokenItem::array({TokenItem::string("\xC0\x80", false)})}),
                           TokenItem::number(JSONNumber::double_(infinity)),
                           TokenItem::object({{"x", TokenItem::array({TokenItem::number(JSONNumber::double_(-infinity))})}}),
                           TokenItem::number(JSONNumber::double_(std::numeric_limits<double>::quiet_NaN()))}) {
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
