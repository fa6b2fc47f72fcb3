#include "velmora/rest/moderation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/reference_files.hpp"

namespace velmora::LLM {
namespace {

using Request = OpenAI::Moderation::Request;
using Input = Request::Input;
using InputType = Input::InputType;
using Response = OpenAI::Moderation::Response;
using Result = Response::Result;

const auto key = Authorization::apiKey("sk-test");

const std::vector<std::string> categoryKeys{
    "sexual",        "sexual/minors",    "harassment",           "harassment/threatening", "hate",
    "hate/threatening", "illicit",       "illicit/violent",      "self-harm",              "self-harm/intent",
    "self-harm/instructions", "violence", "violence/graphic"};

// A result with the same flag, score and input types for every category.
nlohmann::json resultJSON(const nlohmann::json& flag, const nlohmann::json& score, const nlohmann::json& types) {
  nlohmann::json categories, scores, applied;
  for (const auto& category : categoryKeys) {
    categories[category] = flag;
    scores[category] = score;
    applied[category] = types;
  }
  return {{"flagged", false},
          {"categories", categories},
          {"category_scores", scores},
          {"category_applied_input_types", applied}};
}

// The fields in the order of categoryKeys.
template <typename T>
std::vector<T> inOrder(const Result::PerCategory<T>& v) {
  return {v.sexual,         v.sexualMinors,     v.harassment,           v.harassmentThreatening, v.hate,
          v.hateThreatening, v.illicit,         v.illicitViolent,       v.selfHarm,              v.selfHarmIntent,
          v.selfHarmInstructions, v.violence,   v.violenceGraphic};
}

nlohmann::json responseJSON(const nlohmann::json& result) {
  return {{"id", "modr-1"}, {"model", "omni-moderation-latest"}, {"results", {result}}};
}

TEST(ModerationRequest, EncodesItsItemsAndTheFixedModel) {
  struct Case {
    std::vector<Input> input;
    const char* expected;
  };
  const Case cases[]{
      {{{InputType::text, "", std::nullopt}}, R"({"input":[{"text":"","type":"text"}],"model":"omni-moderation-latest"})"},
      {{{InputType::image_url, std::nullopt, Input::ImageURL{"data:image/png;base64,iVBO"}}},
       R"({"input":[{"image_url":{"url":"data:image/png;base64,iVBO"},"type":"image_url"}],"model":"omni-moderation-latest"})"},
      {{}, R"({"input":[],"model":"omni-moderation-latest"})"},
      {{{InputType::text, "a \"quoted\" text", std::nullopt}, {InputType::image_url, std::nullopt, Input::ImageURL{"https://x/y.png"}}},
       R"({"input":[{"text":"a \"quoted\" text","type":"text"},{"image_url":{"url":"https://x/y.png"},"type":"image_url"}],"model":"omni-moderation-latest"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(nlohmann::json(Request(key, c.input)).dump(), c.expected);
  }
}

TEST(ModerationRequest, ComparesAndHashesByCredentialAndItems) {
  const Request base(key, {{InputType::text, "hi", std::nullopt}});
  EXPECT_EQ(base, Request(key, {{InputType::text, "hi", std::nullopt}}));
  EXPECT_EQ(base.hashValue(), Request(key, {{InputType::text, "hi", std::nullopt}}).hashValue());
  const Request others[]{
      Request(Authorization::apiKey("other"), {{InputType::text, "hi", std::nullopt}}),
      Request(key, {{InputType::text, "ho", std::nullopt}}),
      Request(key, {{InputType::image_url, "hi", std::nullopt}}),
      Request(key, {{InputType::text, std::nullopt, std::nullopt}}),
      Request(key, {{InputType::text, "hi", Input::ImageURL{""}}}),
      Request(key, {}),
  };
  for (const auto& other : others) {
    SCOPED_TRACE(nlohmann::json(other).dump());
    EXPECT_NE(base, other);
    EXPECT_NE(base.hashValue(), other.hashValue());
  }
}

TEST(ModerationRequest, InputTypeUsesItsWireValues) {
  EXPECT_EQ(fromRawValue<InputType>("image_url"), InputType::image_url);
  EXPECT_EQ(rawValue(InputType::text), "text");
  EXPECT_EQ(fromRawValue<InputType>("image"), std::nullopt);
  EXPECT_EQ(fromRawValue<InputType>("Text"), std::nullopt);
}

TEST(ModerationResponse, DecodesTheRecordedOmniReply) {
  const auto response = nlohmann::json::parse(testing::readReferenceFile("recorded-streams/moderation-omni-text-image.json"))
                            .get<Response>();
  EXPECT_EQ(response.id, "modr-4001");
  EXPECT_EQ(response.model, "omni-moderation-latest");
  ASSERT_EQ(response.results.size(), 1u);
  const auto& result = response.results[0];
  EXPECT_FALSE(result.flagged);
  EXPECT_EQ(result.categories, Result::Categories{});
  EXPECT_DOUBLE_EQ(result.categoryScores.violence, 1.0889691002655445e-05);
  EXPECT_DOUBLE_EQ(result.categoryScores.sexualMinors, 8.059446204294678e-08);
  EXPECT_DOUBLE_EQ(result.categoryScores.selfHarmInstructions, 1.5779617459211416e-07);
  const std::vector<std::string> text{"text"};
  const std::vector<std::string> textAndImage{"text", "image"};
  const auto& applied = result.categoryAppliedInputTypes;
  EXPECT_EQ(applied.harassment, text);
  EXPECT_EQ(applied.sexual, textAndImage);
  EXPECT_EQ(applied.sexualMinors, text);
  EXPECT_EQ(applied.selfHarm, textAndImage);
  EXPECT_EQ(applied.selfHarmIntent, textAndImage);
  EXPECT_EQ(applied.selfHarmInstructions, textAndImage);
  EXPECT_EQ(applied.violence, textAndImage);
  EXPECT_EQ(applied.violenceGraphic, textAndImage);
  EXPECT_EQ(applied.illicitViolent, text);
}

TEST(ModerationResponse, ReadsEachCategoryFromItsOwnKeyAndWritesItBack) {
  // One category at a time set apart from the others: a key wired to the wrong field shows.
  for (std::size_t i = 0; i < categoryKeys.size(); ++i) {
    SCOPED_TRACE(categoryKeys[i]);
    auto json = responseJSON(resultJSON(false, 0.0, nlohmann::json::array()));
    auto& result = json["results"][0];
    result["categories"][categoryKeys[i]] = true;
    result["category_scores"][categoryKeys[i]] = 0.5;
    result["category_applied_input_types"][categoryKeys[i]] = {"image"};

    const auto decoded = json.get<Response>();
    ASSERT_EQ(decoded.results.size(), 1u);
    const auto flags = inOrder(decoded.results[0].categories);
    const auto scores = inOrder(decoded.results[0].categoryScores);
    const auto types = inOrder(decoded.results[0].categoryAppliedInputTypes);
    for (std::size_t j = 0; j < categoryKeys.size(); ++j) {
      EXPECT_EQ(flags[j], i == j) << categoryKeys[j];
      EXPECT_EQ(scores[j], i == j ? 0.5 : 0.0) << categoryKeys[j];
      EXPECT_EQ(types[j], i == j ? std::vector<std::string>{"image"} : std::vector<std::string>{}) << categoryKeys[j];
    }
    EXPECT_EQ(nlohmann::json(decoded), json);
  }
}

TEST(ModerationResponse, FailsAsAWholeOnAnyMissingKeyOrWrongKind) {
  const auto valid = responseJSON(resultJSON(false, 0.25, {"text"}));
  ASSERT_NO_THROW(valid.get<Response>());

  std::vector<std::pair<std::string, nlohmann::json>> cases;
  for (const char* top : {"id", "model", "results"}) {
    auto json = valid;
    json.erase(top);
    cases.emplace_back(std::string("without ") + top, json);
  }
  for (const char* field : {"flagged", "categories", "category_scores", "category_applied_input_types"}) {
    auto json = valid;
    json["results"][0].erase(field);
    cases.emplace_back(std::string("without ") + field, json);
  }
  for (const char* map : {"categories", "category_scores", "category_applied_input_types"}) {
    for (const auto& category : categoryKeys) {
      auto json = valid;
      json["results"][0][map].erase(category);
      cases.emplace_back(std::string(map) + " without " + category, json);
      json["results"][0][map][category] = nullptr;
      cases.emplace_back(std::string(map) + " with a null " + category, json);
    }
  }
  const std::pair<const char*, nlohmann::json> wrongKinds[]{
      {"categories", 1},  // a number is not a boolean
      {"category_scores", true},
      {"category_scores", "0.5"},
      {"category_applied_input_types", "text"},
      {"category_applied_input_types", nlohmann::json::array({1})},
  };
  for (const auto& [map, value] : wrongKinds) {
    auto json = valid;
    json["results"][0][map]["violence"] = value;
    cases.emplace_back(std::string(map) + " violence " + value.dump(), json);
  }
  {
    auto json = valid;
    json["results"][0]["flagged"] = 0;
    cases.emplace_back("numeric flagged", json);
  }

  for (const auto& [name, json] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(json.get<Response>(), nlohmann::json::exception);
  }
}

}  // namespace
}  // namespace velmora::LLM
