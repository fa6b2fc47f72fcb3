/*
 * Pins down the exact strings that models, reasoning efforts and response types have on the wire,
 * in both directions and through JSON. Tables of expected pairs go through one shared template,
 * which also compares them with the enum's own list of cases, so a case added, dropped or
 * reordered there without its table fails. The other tests cover what the tables cannot: free-form
 * model names, near-miss strings, the errors of failed conversions and enum values outside the
 * declared cases.
 */
#include "velmora/openai/model.hpp"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::LLM {
namespace {

using Model = OpenAI::Model;
using ReasoningEffort = OpenAI::ReasoningEffort;
using ResponseType = OpenAI::ResponseType;
using nlohmann::json;

template <typename E>
struct Expected {
  E value;
  std::string_view rawValue;
};

// Checks every direction of the mapping for each case, and that the list is complete and in order.
template <typename E>
void expectRawValues(const std::vector<Expected<E>>& expected) {
  const auto cases = velmora::allCases<E>();
  // Stops here on a mismatch, since the loop indexes cases by positions taken from expected.
  ASSERT_EQ(cases.size(), expected.size());
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [value, raw] = expected[i];
    SCOPED_TRACE(std::string(raw));
    EXPECT_EQ(cases[i], value);
    EXPECT_EQ(velmora::rawValue(value), raw);
    EXPECT_EQ(velmora::fromRawValue<E>(raw), value);
    EXPECT_EQ(json(value), json(std::string(raw)));
    EXPECT_EQ(json(std::string(raw)).get<E>(), value);
    // insert reports false for a string already present, so two cases sharing one wire string are
    // caught.
    EXPECT_TRUE(seen.insert(raw).second);
  }
}

TEST(Model, MapsEveryCaseToItsWireStringAndFlags) {
  struct Row {
    Model model;
    std::string_view rawValue;
    bool reasoning;
    bool generations;
  };
  // The order matters as well as the content: expectRawValues compares row i with the i-th case.
  // Note that gpt5 has both flags false.
  const std::vector<Row> rows{
      {Model::o3mini, "o3-mini", true, false},
      {Model::o3, "o3", true, false},
      {Model::o4mini, "o4-mini", true, false},
      {Model::gpt4o, "gpt-4o", false, false},
      {Model::gpt4omini, "gpt-4o-mini", false, false},
      {Model::gpt41, "gpt-4.1", false, false},
      {Model::gpt41mini, "gpt-4.1-mini", false, false},
      {Model::gpt41nano, "gpt-4.1-nano", false, false},
      {Model::gpt5, "gpt-5", false, false},
      {Model::gptImage1, "gpt-image-1", false, true},
      {Model::gptImage1mini, "gpt-image-1-mini", false, true},
      {Model::gptImage15, "gpt-image-1.5", false, true},
  };
  std::vector<Expected<Model>> expected;
  for (const auto& row : rows) {
    expected.push_back({row.model, row.rawValue});
    SCOPED_TRACE(std::string(row.rawValue));
    EXPECT_EQ(supportsReasoning(row.model), row.reasoning);
    EXPECT_EQ(supportedByGenerationsEndpoint(row.model), row.generations);
  }
  expectRawValues(expected);
}

// The checks happen while compiling; at run time the body does nothing. A function that stops
// being constexpr breaks the build here.
TEST(Model, FlagsAreCompileTimeConstants) {
  static_assert(supportsReasoning(Model::o3));
  static_assert(!supportsReasoning(Model::gpt5));
  static_assert(supportedByGenerationsEndpoint(Model::gptImage15));
  static_assert(velmora::rawValue(Model::gpt41nano) == "gpt-4.1-nano");
  static_assert(velmora::fromRawValue<Model>("o4-mini") == Model::o4mini);
}

// Every case is a model name of its own, also when given by its raw string; any other string names a
// model of its own, exactly as written.
TEST(ModelName, NamesTheKnownCasesAsModelDoesAndAnyOtherModelByItsText) {
  for (const auto model : velmora::allCases<Model>()) {
    const std::string raw(velmora::rawValue(model));
    SCOPED_TRACE(raw);
    // Copy initialisation compiles only while the conversion from Model is implicit, so this line
    // also guards that.
    const OpenAI::ModelName fromCase = model;
    const OpenAI::ModelName fromText(raw);
    EXPECT_EQ(fromCase, fromText);
    EXPECT_EQ(fromText.known(), model);
    EXPECT_EQ(fromText.name(), raw);
    // Known names hash as their enum case does, whichever way they were built, so equal names land
    // in the same bucket.
    EXPECT_EQ(fromText.hashValue(), std::hash<Model>{}(model));
    EXPECT_EQ(json(fromText), json(model));
    EXPECT_EQ(json(raw).get<OpenAI::ModelName>(), fromCase);
  }
  std::unordered_set<OpenAI::ModelName> seen;
  // Several of these are near misses of known names: a date suffix, a trailing space, other
  // capitals. None may be trimmed, folded or shortened into a known case, and the empty text
  // counts as a name too.
  for (const auto* text : {"gpt-5-mini", "o1", "gpt-4o-2024-08-06", "gpt-4.1-nano ", "GPT-4o", "llama3.1:8b", ""}) {
    SCOPED_TRACE(text);
    const OpenAI::ModelName name{std::string(text)};
    EXPECT_EQ(name.known(), std::nullopt);
    EXPECT_EQ(name.name(), text);
    EXPECT_EQ(name, OpenAI::ModelName(std::string(text)));
    EXPECT_EQ(std::hash<OpenAI::ModelName>{}(name), std::hash<OpenAI::ModelName>{}(OpenAI::ModelName(std::string(text))));
    EXPECT_EQ(json(name), json(text));
    EXPECT_EQ(json(text).get<OpenAI::ModelName>(), name);
    EXPECT_TRUE(seen.insert(name).second);
    // The case is converted to a ModelName for the comparison, so an unknown text must differ from
    // every known model.
    for (const auto model : velmora::allCases<Model>()) EXPECT_NE(name, model);
  }
  EXPECT_THROW((void)json(4).get<OpenAI::ModelName>(), json::type_error);
}

TEST(ReasoningEffort, MapsEveryCaseToItsWireString) {
  // The type is spelled out because a braced list gives the compiler nothing to deduce E from.
  expectRawValues<ReasoningEffort>(
      {{ReasoningEffort::high, "high"}, {ReasoningEffort::medium, "medium"}, {ReasoningEffort::low, "low"}});
}

TEST(ResponseType, MapsEveryCaseToItsWireString) {
  expectRawValues<ResponseType>({{ResponseType::text, "text"},
                                 {ResponseType::json_object, "json_object"},
                                 {ResponseType::json_schema, "json_schema"}});
}

TEST(RawValue, ConvertsOnlyTheExactString) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the embedded null: that view is 13 characters long. As a plain C string it
  // would end after 12 and match the real name.
  for (const auto text : {"gpt-4.1-nano "sv, " gpt-4.1-nano"sv, "GPT-4.1-nano"sv, "gpt-4.1-nano\0"sv,
                          "gpt41nano"sv, "gpt-4.1-nan"sv, ""sv}) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(velmora::fromRawValue<Model>(text), std::nullopt);
  }
  EXPECT_EQ(velmora::fromRawValue<ReasoningEffort>("High"), std::nullopt);
  // "json" begins two of the wire strings, so this rules out matching by prefix.
  EXPECT_EQ(velmora::fromRawValue<ResponseType>("json"), std::nullopt);
}

TEST(RawValue, EncodesInsideRecordsAsTheBareString) {
  const json body{{"model", Model::gptImage15}, {"effort", ReasoningEffort::low}};
  // The JSON library's default object sorts its keys, which is why effort comes first although
  // model was written first.
  EXPECT_EQ(body.dump(), R"({"effort":"low","model":"gpt-image-1.5"})");
  EXPECT_EQ(body.at("model").get<Model>(), Model::gptImage15);
}

TEST(RawValue, DecodingAnUnknownStringThrowsTheJSONLibrarysError) {
  for (const auto* text : {"extreme", "High", "high ", ""}) {
    SCOPED_TRACE(text);
    try {
      (void)json(text).get<ReasoningEffort>();
      ADD_FAILURE() << "decoded";
    } catch (const json::other_error& error) {
      EXPECT_EQ(error.id, 501);
      // dump() puts the refused text in quotes, so for extreme the message reads "extreme" is not
      // a raw value, quotes included.
      EXPECT_EQ(std::string(error.what()),
                "[json.exception.other_error.501] " + json(text).dump() + " is not a raw value of LLM::OpenAI::ReasoningEffort");
    }
  }
}

TEST(RawValue, DecodingANonStringThrowsTheJSONLibrarysTypeError) {
  // The array and the object both contain the valid string "high"; neither may be unwrapped to
  // reach it.
  for (const auto& value : {json(1), json(nullptr), json::array({"high"}), json::object({{"high", 1}})}) {
    SCOPED_TRACE(value.dump());
    EXPECT_THROW((void)value.get<ReasoningEffort>(), json::type_error);
  }
}

TEST(RawValue, AValueOutsideTheDeclaredCasesHasNoWireString) {
  const auto bogus = static_cast<Model>(200);
  EXPECT_EQ(velmora::rawValue(bogus), "");
  // Encoding must throw instead of quietly writing the empty string that rawValue returns.
  EXPECT_THROW((void)json(bogus), json::other_error);
  // With twelve cases this is the value 12. A bounds check that is off by one could still refuse
  // 200 but would fail here.
  EXPECT_EQ(velmora::rawValue(static_cast<Model>(velmora::allCases<Model>().size())), "");
}

}  // namespace
}  // namespace velmora::LLM
