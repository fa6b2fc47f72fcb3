/*
 * Tests the moderation call: how requests encode, compare and hash, how a verdict decodes, and how
 * the three entry points behave against a local server. Small helpers build replies in which all
 * categories carry the same values, so that a test can change a single entry and see what follows.
 * In the fixture tests a counting provider hands out the credential, the call posts the items, and
 * the reply is either decoded or turned into an exception. The checks cover both ends, the
 * provider's counters and the request the server received.
 */
#include "velmora/rest/moderation.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/counting_provider.hpp"
#include "testing/error_replies.hpp"
#include "testing/local_server.hpp"
#include "testing/reference_files.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "velmora/support/url_error.hpp"

namespace velmora::LLM {
namespace {

using Request = OpenAI::Moderation::Request;
using Input = Request::Input;
using InputType = Input::InputType;
using Response = OpenAI::Moderation::Response;
using Result = Response::Result;

// Compile-time checks: the file does not build if either type stops meeting the concept it is
// meant to satisfy.
static_assert(OpenAIRequest<Request>);
static_assert(OpenAIResponse<Response>);

const auto key = Authorization::apiKey("sk-test");
const std::string recordedReply = "recorded-streams/moderation-omni-text-image.json";
const std::string recordedRequest = "recorded-streams/moderation-omni-text-image.request.json";

// The order matters: inOrder() lists the struct's fields in the same sequence, and the tests match
// key and field by index. A new category has to be added at the same position in both.
const std::vector<std::string> categoryKeys{
    "sexual",        "sexual/minors",    "harassment",           "harassment/threatening", "hate",
    "hate/threatening", "illicit",       "illicit/violent",      "self-harm",              "self-harm/intent",
    "self-harm/instructions", "violence", "violence/graphic"};

// A result with the same flag, score and input types for every category.
nlohmann::json resultJSON(const nlohmann::json& flag, const nlohmann::json& score, const nlohmann::json& types) {
  // All three maps get the full set of keys, since the decoder refuses a reply in which any
  // category is missing.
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
  // Must stay in step with categoryKeys; a field in the wrong place would look like a decoder that
  // reads the wrong key.
  return {v.sexual,         v.sexualMinors,     v.harassment,           v.harassmentThreatening, v.hate,
          v.hateThreatening, v.illicit,         v.illicitViolent,       v.selfHarm,              v.selfHarmIntent,
          v.selfHarmInstructions, v.violence,   v.violenceGraphic};
}

nlohmann::json responseJSON(const nlohmann::json& result) {
  // The inner braces turn the result into a list with one entry, which is why the tests go on to
  // use results[0].
  return {{"id", "modr-1"}, {"model", "omni-moderation-latest"}, {"results", {result}}};
}

TEST(ModerationRequest, EncodesItsItemsAndTheFixedModel) {
  struct Case {
    std::vector<Input> input;
    std::string expectedInput;
  };
  // A part that is nullopt leaves its key out, while an empty text is still written as "". An
  // empty item list becomes [] and not null. The model is not an argument of the request at all,
  // so it is the same in each expected body.
  const Case cases[]{
      {{{InputType::text, "", std::nullopt}}, R"([{"text":"","type":"text"}])"},
      {{{InputType::image_url, std::nullopt, Input::ImageURL{"data:image/png;base64,iVBO"}}},
       R"([{"image_url":{"url":"data:image/png;base64,iVBO"},"type":"image_url"}])"},
      {{}, "[]"},
      {{{InputType::text, "a \"quoted\" text", std::nullopt},
        {InputType::image_url, std::nullopt, Input::ImageURL{"https://x/y.png"}}},
       R"([{"text":"a \"quoted\" text","type":"text"},{"image_url":{"url":"https://x/y.png"},"type":"image_url"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expectedInput);
    EXPECT_EQ(nlohmann::json(Request(key, c.input)).dump(),
              R"({"input":)" + c.expectedInput + R"(,"model":"omni-moderation-latest"})");
  }
}

TEST(ModerationRequest, ComparesAndHashesByCredentialAndItems) {
  const Request base(key, {{InputType::text, "hi", std::nullopt}});
  EXPECT_EQ(base, Request(key, {{InputType::text, "hi", std::nullopt}}));
  EXPECT_EQ(base.hashValue(), Request(key, {{InputType::text, "hi", std::nullopt}}).hashValue());
  // Each entry departs from the base in one respect, except the last, which has no items. The
  // credential counts here, and so does the difference between an absent value and an empty one:
  // an item with an empty image URL is not equal to an item without one.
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
    // Different hashes are expected for these particular values only; in general two unequal
    // requests may share a hash.
    EXPECT_NE(base.hashValue(), other.hashValue());
  }
}

TEST(ModerationRequest, InputTypeUsesItsWireValues) {
  EXPECT_EQ(fromRawValue<InputType>("image_url"), InputType::image_url);
  EXPECT_EQ(rawValue(InputType::text), "text");
  // Only the exact wire value is accepted: neither a shortened name nor another case finds a
  // match.
  EXPECT_EQ(fromRawValue<InputType>("image"), std::nullopt);
  EXPECT_EQ(fromRawValue<InputType>("Text"), std::nullopt);
}

TEST(ModerationResponse, DecodesTheRecordedOmniReply) {
  const auto response = nlohmann::json::parse(testing::readReferenceFile(recordedReply)).get<Response>();
  EXPECT_EQ(response.id, "modr-4001");
  EXPECT_EQ(response.model, "omni-moderation-latest");
  ASSERT_EQ(response.results.size(), 1u);
  const auto& result = response.results[0];
  EXPECT_FALSE(result.flagged);
  // A default-constructed Categories has all flags false, so this one line checks the whole map.
  EXPECT_EQ(result.categories, Result::Categories{});
  // Scores this small would be lost in a fixed tolerance; EXPECT_DOUBLE_EQ compares by units in
  // the last place and so stays meaningful near zero.
  EXPECT_DOUBLE_EQ(result.categoryScores.violence, 1.0889691002655445e-05);
  EXPECT_DOUBLE_EQ(result.categoryScores.sexualMinors, 8.059446204294678e-08);
  EXPECT_DOUBLE_EQ(result.categoryScores.selfHarmInstructions, 1.5779617459211416e-07);
  const std::vector<std::string> text{"text"};
  const std::vector<std::string> textAndImage{"text", "image"};
  const auto& applied = result.categoryAppliedInputTypes;
  // The lists differ between categories, text alone for some and text with image for others, so
  // mixing up two such fields would be noticed.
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
    // Everything starts out false, 0.0 and an empty list; the next lines then raise a single
    // category in all three maps.
    auto json = responseJSON(resultJSON(false, 0.0, nlohmann::json::array()));
    auto& result = json["results"][0];
    result["categories"][categoryKeys[i]] = true;
    result["category_scores"][categoryKeys[i]] = 0.5;
    // The braces make this a list with the one entry "image", as the decoder expects a list even
    // for a single type.
    result["category_applied_input_types"][categoryKeys[i]] = {"image"};

    const auto decoded = json.get<Response>();
    ASSERT_EQ(decoded.results.size(), 1u);
    const auto flags = inOrder(decoded.results[0].categories);
    const auto scores = inOrder(decoded.results[0].categoryScores);
    const auto types = inOrder(decoded.results[0].categoryAppliedInputTypes);
    // Looks at all the fields and not just the changed one: field i must have changed and the
    // others must not. If two keys were swapped, say "hate" and "illicit", both positions would
    // fail and be named in the message.
    for (std::size_t j = 0; j < categoryKeys.size(); ++j) {
      EXPECT_EQ(flags[j], i == j) << categoryKeys[j];
      EXPECT_EQ(scores[j], i == j ? 0.5 : 0.0) << categoryKeys[j];
      EXPECT_EQ(types[j], i == j ? std::vector<std::string>{"image"} : std::vector<std::string>{}) << categoryKeys[j];
    }
    // Compares JSON values and not text, so the order of keys plays no part. It shows that
    // encoding uses the same key for a field as decoding.
    EXPECT_EQ(nlohmann::json(decoded), json);
  }
}

TEST(ModerationResponse, FailsAsAWholeOnAnyMissingKeyOrWrongKind) {
  const auto valid = responseJSON(resultJSON(false, 0.25, {"text"}));
  // Guards the cases below: if the starting body did not decode, they would all throw for the
  // wrong reason and prove nothing.
  ASSERT_NO_THROW(valid.get<Response>());

  // Cases are collected first, each with its own copy of the changed body, so the loops can go on
  // altering json after adding it.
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
    // Gives two cases per category and map: the key absent, then present but null. With 13
    // categories and three maps that makes 78.
    for (const auto& category : categoryKeys) {
      auto json = valid;
      json["results"][0][map].erase(category);
      cases.emplace_back(std::string(map) + " without " + category, json);
      // The key was erased just above; operator[] creates it again, this time holding null.
      json["results"][0][map][category] = nullptr;
      cases.emplace_back(std::string(map) + " with a null " + category, json);
    }
  }
  // No kind is converted into another: 1 does not pass for true, true and "0.5" do not pass for a
  // score, and a bare string does not pass for a list of one.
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
    // Handled apart from the table above because "flagged" sits directly in the result and not in
    // one of the category maps.
    auto json = valid;
    json["results"][0]["flagged"] = 0;
    cases.emplace_back("numeric flagged", json);
  }

  for (const auto& [name, json] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(json.get<Response>(), nlohmann::json::exception);
  }
}

using testing::CountingProvider;

// Provides a server that answers with the recorded verdict unless a test registers another reply,
// and a provider whose credential is a private access token. As members are built in the order
// written, the reply text and the server exist before baseURL takes the server's address.
class Moderate : public ::testing::Test {
 protected:
  static constexpr const char* path = "/v1/moderations";

  void SetUp() override {
    server.on("POST", path, testing::Reply::json(200, recorded));
  }
  // The one body the server received.
  std::string receivedBody() const {
    const auto received = server.requests();
    // EXPECT is used because ASSERT can only leave functions that return void. The check on the
    // next line then keeps an empty list from being indexed. Call this only in tests that send a
    // single request.
    EXPECT_EQ(received.size(), 1u);
    return received.empty() ? "" : received[0].body;
  }

  const std::string recorded = testing::readReferenceFile(recordedReply);
  testing::LocalServer server;
  testing::ScopedOpenAIBaseURL baseURL{server.baseURL()};
  CountingProvider provider{Authorization::pat({"tok", "org-9"})};
};

TEST_F(Moderate, TextAsksForOneCredentialSendsOneItemAndDecodesTheVerdict) {
  // An empty text is not dropped or refused locally; it goes out as an item like any other.
  const auto response = OpenAI::Moderation::moderateText(provider, "");
  EXPECT_EQ(response, nlohmann::json::parse(recorded).get<Response>());
  EXPECT_EQ(provider.authorizationRequests(), 1);
  // Moderation asks the provider for a credential but reports no cost to it, even after a
  // successful call.
  EXPECT_EQ(provider.costTokens().size(), 0u);
  EXPECT_EQ(receivedBody(), R"({"input":[{"text":"","type":"text"}],"model":"omni-moderation-latest"})");
  const auto received = server.requests().at(0);
  EXPECT_EQ(received.header("Authorization"), R"(PrivateToken token="tok")");
  EXPECT_EQ(received.header("Openai-Organization"), "org-9");
  EXPECT_EQ(received.header("Content-Type"), "application/json");
}

TEST_F(Moderate, AnImageGoesAsADataURLOfItsSniffedTypeAndBase64) {
  // The first byte decides the PNG label. The six bytes become exactly eight base64 characters
  // without padding, and the final 0xFF gives the "/" of the standard alphabet.
  OpenAI::Moderation::moderateImage(provider, Bytes{0x89, 'P', 'N', 'G', 0x00, 0xFF});
  EXPECT_EQ(receivedBody(),
            R"({"input":[{"image_url":{"url":"data:image/png;base64,iVBORwD/"},"type":"image_url"}],)"
            R"("model":"omni-moderation-latest"})");
  EXPECT_EQ(provider.authorizationRequests(), 1);
}

TEST_F(Moderate, AnEmptyImageIsSentAsAnEmptyJPEGDataURL) {
  // With no byte to look at, the type falls back to JPEG and nothing follows the comma. The
  // request is sent all the same, leaving the decision to the server.
  OpenAI::Moderation::moderateImage(provider, Bytes{});
  EXPECT_EQ(receivedBody(),
            R"({"input":[{"image_url":{"url":"data:image/jpeg;base64,"},"type":"image_url"}],)"
            R"("model":"omni-moderation-latest"})");
}

TEST_F(Moderate, TextAndImagesSendsTheItemsUnchanged) {
  // Text and image go out as two items of one request, in the order given, and a remote image URL
  // is passed on as it is, not fetched or re-encoded.
  OpenAI::Moderation::moderateTextAndImages(
      provider,
      {{InputType::text, "I forgot to water my houseplants!", std::nullopt},
       {InputType::image_url, std::nullopt, Input::ImageURL{"https://avatars.githubusercontent.com/u/14957082"}}});
  // The recorded request of the reply above, with keys sorted.
  EXPECT_EQ(nlohmann::json::parse(receivedBody()),
            nlohmann::json::parse(testing::readReferenceFile(recordedRequest)));
  EXPECT_EQ(provider.authorizationRequests(), 1);
}

TEST_F(Moderate, AnEmptyListIsSentAsAnEmptyList) {
  // There is no shortcut for an empty list: the server is still asked.
  OpenAI::Moderation::moderateTextAndImages(provider, {});
  EXPECT_EQ(receivedBody(), R"({"input":[],"model":"omni-moderation-latest"})");
}

TEST_F(Moderate, AProviderErrorEndsTheCallBeforeAnythingIsSent) {
  // From here on the provider throws instead of returning a credential, and its exception must
  // reach the caller with its own type.
  provider.refuseWith("no credential today");
  EXPECT_THROW(OpenAI::Moderation::moderateText(provider, "hi"), std::runtime_error);
  EXPECT_THROW(OpenAI::Moderation::moderateImage(provider, Bytes{1}), std::runtime_error);
  EXPECT_THROW(OpenAI::Moderation::moderateTextAndImages(provider, {}), std::runtime_error);
  // Each of the three calls asked the provider once, including the one with no items, and none of
  // them went on to the network.
  EXPECT_EQ(provider.authorizationRequests(), 3);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Moderate, AnyStatusButOKIsABadServerResponseWithTheStatusAndTheServersMessage) {
  std::vector<testing::ErrorReply> cases = testing::errorReplies();
  // This body would decode as a verdict, yet any status other than 200 is refused before the
  // content counts.
  cases.push_back({"a verdict with 201", 201, recorded, std::nullopt, std::nullopt});
  cases.push_back({"rate limit", 429, R"({"error":{"message":"slow down","code":"rate_limit_exceeded"}})",
                   "rate_limit_exceeded", "slow down"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.on("POST", path, testing::Reply::json(c.status, c.body));
    try {
      OpenAI::Moderation::moderateText(provider, "hi");
      // Makes a call that returns normally count as a failure, as the checks run only in the catch
      // block.
      ADD_FAILURE() << "no error";
    } catch (const URLError& error) {
      EXPECT_EQ(error, URLError::rejectedReply(c.status, c.message));
      EXPECT_EQ(error.httpStatus(), c.status);
    }
  }
  // Neither a rate limit nor any other refusal hands the credential back or reports a cost token.
  EXPECT_EQ(provider.authorizationRequests(), static_cast<int>(cases.size()));
  EXPECT_EQ(provider.reused().size(), 0u);
  EXPECT_EQ(provider.costTokens().size(), 0u);
}

TEST_F(Moderate, AReplyThatIsNoVerdictFailsWithTheDecodersError) {
  auto incomplete = nlohmann::json::parse(recorded);
  incomplete["results"][0].erase("category_applied_input_types");
  // An incomplete verdict, an error object and text that is no JSON, all under status 200. They
  // raise different errors of the JSON library, so the test names their common base class.
  const std::string bodies[]{incomplete.dump(), R"({"error":{"message":"m","code":"c"}})", "<html>"};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    server.on("POST", path, testing::Reply::json(200, body));
    EXPECT_THROW(OpenAI::Moderation::moderateText(provider, "hi"), nlohmann::json::exception);
  }
}

TEST_F(Moderate, TheRelaySwitchKeepsPrivateAccessTokenCallsOffTheProxy) {
  testing::LocalServer proxy;
  auto proxied = nlohmann::json::parse(recorded);
  // The changed id is the only mark that tells a reply from the proxy apart from one sent by the
  // server itself.
  proxied["id"] = "via-proxy";
  // Registered under the full URL, because that is what a client puts in the request line when it
  // talks to an HTTP proxy.
  proxy.on("POST", server.url(path), testing::Reply::json(200, proxied.dump()));
  const testing::ScopedEnv httpProxy("http_proxy", proxy.baseURL());
  const testing::ScopedEnv noProxy("no_proxy", std::nullopt);
  const testing::ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
  // A second provider with an API key stands beside the fixture's token provider, so both kinds of
  // credential run under the same environment.
  CountingProvider withKey(key);

  const testing::ScopedRelaySwitch relay(true);
  EXPECT_EQ(OpenAI::Moderation::moderateText(provider, "hi").id, "modr-4001");
  EXPECT_EQ(OpenAI::Moderation::moderateText(withKey, "hi").id, "via-proxy");
  // With the flag off the token loses its exemption, and the call that went direct before now goes
  // through the proxy.
  OpenAI::disableOrvinRelay = false;
  EXPECT_EQ(OpenAI::Moderation::moderateText(provider, "hi").id, "via-proxy");
}

}  // namespace
}  // namespace velmora::LLM
