/*
 * Checks the chat-completions request record: the exact JSON it writes, how its nested records
 * read back, how it compares and hashes, and how the shared transport sends it. The encoding tests
 * turn a request into nlohmann::json and compare the dumped text, which is stable because that
 * library keeps object keys sorted. The transport test points the base URL at a local server for
 * the length of the test, so the request can be checked as it arrives.
 */
#include "velmora/rest/completions.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/counting_provider.hpp"
#include "testing/local_server.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "velmora/openai/openai_transport.hpp"

namespace velmora::LLM {
namespace {

using Completions = OpenAI::Completions;
using Request = Completions::Request;
using Message = Completions::Message;
using Role = Completions::Role;
using ResponseFormat = Completions::ResponseFormat;
using SchemaDescription = Completions::SchemaDescription;
using PropertyType = Schema::PropertyType;

static_assert(OpenAIRequest<Request>);

// Equality includes the credential, so the requests share this one; a difference between two of
// them then comes from the field under test.
const auto key = Authorization::apiKey("sk-test");
const ResponseFormat textFormat{OpenAI::ResponseType::text, std::nullopt};

Schema personSchema() {
  return Schema(PropertyType::object(std::map<std::string, Schema>{{"name", Schema(PropertyType::string())}},
                                     std::vector<std::string>{"name"}, Schema::degenerateFalse()));
}

// The token limit and reasoning effort stay unset, which lets the tests see that their keys are
// left out and not written as null.
Request plainRequest(float temperature) {
  return Request(OpenAI::Model::gpt41nano, {{Role::user, "Hi", std::nullopt}}, std::nullopt, textFormat, temperature,
                 std::nullopt, key);
}

TEST(CompletionsRequest, APlainRequestWritesOnlyItsFourRequiredKeys) {
  EXPECT_EQ(nlohmann::json(plainRequest(0)).dump(),
            R"({"messages":[{"content":"Hi","role":"user"}],"model":"gpt-4.1-nano",)"
            R"("response_format":{"type":"text"},"temperature":0.0})");
}

TEST(CompletionsRequest, AModelOfAnyNameIsWrittenAsGivenAndMakesAnotherRequest) {
  const Request named(OpenAI::ModelName("o1"), {{Role::user, "Hi", std::nullopt}}, std::nullopt, textFormat, 0,
                      std::nullopt, key);
  EXPECT_EQ(nlohmann::json(named).at("model"), "o1");
  EXPECT_NE(named, plainRequest(0));
  EXPECT_NE(named.hashValue(), plainRequest(0).hashValue());
  // The enumerator gpt41nano and its raw name given as text must make one and the same request,
  // hash included, so callers may mix the two forms.
  const Request byText(OpenAI::ModelName("gpt-4.1-nano"), {{Role::user, "Hi", std::nullopt}}, std::nullopt, textFormat,
                       0, std::nullopt, key);
  EXPECT_EQ(byText, plainRequest(0));
  EXPECT_EQ(byText.hashValue(), plainRequest(0).hashValue());
}

TEST(CompletionsRequest, AStructuredRequestWritesEveryField) {
  // The assistant message shows that a refusal doesn't replace the content: the empty string is
  // still written, with the refusal beside it.
  const Request request(OpenAI::Model::o3mini,
                        {{Role::system, "Be brief.", std::nullopt},
                         {Role::user, "Who?", std::nullopt},
                         {Role::assistant, "", "I can't."}},
                        256,
                        {OpenAI::ResponseType::json_schema,
                         SchemaDescription{"person", personSchema(), true, "One person"}},
                        1, OpenAI::ReasoningEffort::low, Authorization::pat({"secret-token", "org"}));
  const auto body = nlohmann::json(request).dump();
  EXPECT_EQ(body,
            R"({"max_completion_tokens":256,"messages":[{"content":"Be brief.","role":"system"},)"
            R"({"content":"Who?","role":"user"},{"content":"","refusal":"I can't.","role":"assistant"}],)"
            R"("model":"o3-mini","reasoning_effort":"low",)"
            R"("response_format":{"json_schema":{"description":"One person",)"
            R"("name":"person","schema":{"additionalProperties":false,"properties":{"name":{"type":"string"}},)"
            R"("required":["name"],"type":"object"},"strict":true},"type":"json_schema"},"temperature":1.0})");
  // The credential travels in the Authorization header; finding the token here would mean it is
  // encoded with the record.
  EXPECT_EQ(body.find("secret-token"), std::string::npos);
}

TEST(CompletionsRequest, WritesTheTemperatureAsTheShortestTextOfTheFloat) {
  struct Case {
    float temperature;
    const char* expected;
  };
  // Widening a float to double exposes its rounding: 0.7f would be dumped as 0.699999988079071.
  // The encoder has to pick the shortest decimal that still reads back as the same float, so 0.7f
  // gives 0.7 and the smallest denormal, about 1.4e-45, gives 1e-45. Negative zero keeps its sign.
  const Case cases[]{
      {0.7f, "0.7"},   {0.1f, "0.1"},        {0.2f, "0.2"},   {0.3f, "0.3"},           {1.0f, "1.0"},
      {2.0f, "2.0"},   {1.5f, "1.5"},        {0.33f, "0.33"}, {0.123456f, "0.123456"}, {-0.0f, "-0.0"},
      {1e-7f, "1e-07"}, {16777216.0f, "16777216.0"}, {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto json = nlohmann::json(plainRequest(c.temperature));
    EXPECT_EQ(json.at("temperature").dump(), c.expected);
    // What a reader gets back is the same float.
    EXPECT_EQ(static_cast<float>(nlohmann::json::parse(json.dump()).at("temperature").get<double>()), c.temperature);
  }
}

TEST(CompletionsRequest, ATemperatureThatIsNotFiniteCannotBeEncoded) {
  for (const float temperature : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(temperature);
    nlohmann::json target = "untouched";
    // JSON has no NaN or infinity, and nlohmann::json would dump them as null without an error, so
    // the encoder must throw by itself. It must do so before it assigns the target, which is why
    // the target starts with a value that has to survive.
    EXPECT_THROW(nlohmann::to_json(target, plainRequest(temperature)), nlohmann::json::other_error);
    EXPECT_EQ(target, "untouched");
  }
}

TEST(CompletionsRequest, ComparesAndHashesByEveryField) {
  const auto make = [](float temperature, std::optional<std::int64_t> limit, std::string schemaName,
                       std::optional<OpenAI::ReasoningEffort> effort, Authorization authorization) {
    return Request(OpenAI::Model::gpt4o, {{Role::user, "Hi", std::nullopt}}, limit,
                   {OpenAI::ResponseType::json_schema,
                    SchemaDescription{std::move(schemaName), personSchema(), true, std::nullopt}},
                   temperature, effort, std::move(authorization));
  };
  const auto base = make(0.5f, 10, "a", std::nullopt, key);
  EXPECT_EQ(base, make(0.5f, 10, "a", std::nullopt, key));
  EXPECT_EQ(base.hashValue(), make(0.5f, 10, "a", std::nullopt, key).hashValue());
  EXPECT_EQ(std::hash<Request>{}(base), base.hashValue());
  // The first five entries each change one argument of base, the credential among them; the last
  // differs in model, limit and format as well.
  const Request others[]{
      make(0.6f, 10, "a", std::nullopt, key),
      make(0.5f, std::nullopt, "a", std::nullopt, key),
      make(0.5f, 10, "b", std::nullopt, key),
      make(0.5f, 10, "a", OpenAI::ReasoningEffort::high, key),
      make(0.5f, 10, "a", std::nullopt, Authorization::apiKey("other")),
      plainRequest(0.5f),
  };
  for (const auto& other : others) {
    SCOPED_TRACE(nlohmann::json(other).dump());
    EXPECT_NE(base, other);
    // A hash may collide in principle. For these fixed values a difference is expected, so a field
    // left out of the hash shows up here.
    EXPECT_NE(base.hashValue(), other.hashValue());
  }
}

TEST(CompletionsRecords, MessagesFormatsAndSchemaDescriptionsReadBackWhatTheyWrite) {
  // The third message has a refusal that is present but empty; it must come back as an empty
  // string and not as an absent one.
  const Message messages[]{{Role::user, "Hi", std::nullopt}, {Role::assistant, "", "No."}, {Role::system, "s", ""}};
  for (const auto& message : messages) {
    EXPECT_EQ(nlohmann::json(message).get<Message>(), message);
  }
  EXPECT_EQ(nlohmann::json(messages[0]).dump(), R"({"content":"Hi","role":"user"})");

  const SchemaDescription bare{"person", personSchema(), false, std::nullopt};
  EXPECT_EQ(nlohmann::json(bare).dump(),
            R"({"name":"person","schema":{"additionalProperties":false,"properties":{"name":{"type":"string"}},)"
            R"("required":["name"],"type":"object"},"strict":false})");
  // The last format holds the boolean schema true, so the round trip also covers a schema that
  // isn't a JSON object.
  const ResponseFormat formats[]{
      textFormat,
      {OpenAI::ResponseType::json_object, std::nullopt},
      {OpenAI::ResponseType::json_schema, bare},
      {OpenAI::ResponseType::json_schema, SchemaDescription{"p", Schema(true), true, "d"}},
  };
  for (const auto& format : formats) {
    SCOPED_TRACE(nlohmann::json(format).dump());
    EXPECT_EQ(nlohmann::json(format).get<ResponseFormat>(), format);
  }
  EXPECT_EQ(nlohmann::json(textFormat).dump(), R"({"type":"text"})");
  // Null counts as absent for the optional keys.
  EXPECT_EQ(nlohmann::json::parse(R"({"role":"user","content":"c","refusal":null})").get<Message>(),
            (Message{Role::user, "c", std::nullopt}));
  EXPECT_EQ(nlohmann::json::parse(R"({"type":"text","json_schema":null})").get<ResponseFormat>(), textFormat);
}

TEST(CompletionsRecords, DecodingFailsOnAMissingOrNullRequiredKeyOrAnUnknownString) {
  // Besides missing and null keys, these cover a role in the wrong case, a refusal that is a
  // number and an array in place of the object. The role "developer" fails here although the
  // Responses messages have it.
  const char* messages[]{
      R"({"content":"c"})",
      R"({"role":"user"})",
      R"({"role":null,"content":"c"})",
      R"({"role":"user","content":null})",
      R"({"role":"developer","content":"c"})",
      R"({"role":"User","content":"c"})",
      R"({"role":"user","content":"c","refusal":1})",
      R"(["user","c"])",
  };
  for (const char* body : messages) {
    SCOPED_TRACE(body);
    EXPECT_THROW(nlohmann::json::parse(body).get<Message>(), nlohmann::json::exception);
  }
  // Once json_schema is present and not null, its name, schema and strict are all required, and
  // strict must be a boolean: neither null nor "yes" is converted.
  const char* formats[]{
      R"({})",
      R"({"type":null})",
      R"({"type":"json"})",
      R"({"type":"json_schema","json_schema":{"schema":true,"strict":true}})",
      R"({"type":"json_schema","json_schema":{"name":"n","strict":true}})",
      R"({"type":"json_schema","json_schema":{"name":"n","schema":true}})",
      R"({"type":"json_schema","json_schema":{"name":"n","schema":true,"strict":null}})",
      R"({"type":"json_schema","json_schema":{"name":"n","schema":true,"strict":"yes"}})",
  };
  for (const char* body : formats) {
    SCOPED_TRACE(body);
    EXPECT_THROW(nlohmann::json::parse(body).get<ResponseFormat>(), nlohmann::json::exception);
  }
}

// Nothing in the library sends the record yet; the common transport can.
TEST(CompletionsRequest, TheTransportPostsItToTheChatCompletionsPath) {
  testing::CountingProvider provider;
  testing::LocalServer server;
  const testing::ScopedOpenAIBaseURL baseURL(server.baseURL() + "/v1");
  server.on("POST", "/v1/chat/completions", testing::Reply::json(200, R"({"id":"chatcmpl-1"})"));

  EXPECT_EQ(plainRequest(0.7f).endpoint().string(), server.url("/v1/chat/completions"));
  // Asking for plain JSON as the result type lets the test read the reply without a response
  // record for this endpoint.
  EXPECT_EQ(OpenAI::submit<nlohmann::json>(plainRequest(0.7f), provider).at("id"), "chatcmpl-1");
  const auto received = server.requests().at(0);
  EXPECT_EQ(received.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(received.body, nlohmann::json(plainRequest(0.7f)).dump());
  // "temperature" sorts last, so the closing brace follows the number directly. The match proves
  // that the short text 0.7, with no further digits, is what went over the wire.
  EXPECT_NE(received.body.find(R"("temperature":0.7})"), std::string::npos);
  EXPECT_EQ(provider.authorizationRequests(), 0);  // the record carries its credential
}

TEST(CompletionsRole, UsesItsRawStrings) {
  EXPECT_EQ((allCases<Role>()), (std::array{Role::system, Role::user, Role::assistant}));
  EXPECT_EQ(rawValue(Role::assistant), "assistant");
  EXPECT_EQ(fromRawValue<Role>("system"), Role::system);
  // A name without a case gives nullopt instead of throwing, and surrounding blanks are not
  // trimmed.
  EXPECT_EQ(fromRawValue<Role>("tool"), std::nullopt);
  EXPECT_EQ(fromRawValue<Role>("user "), std::nullopt);
}

}  // namespace
}  // namespace velmora::LLM
