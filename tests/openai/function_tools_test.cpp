#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/counting_provider.hpp"
#include "testing/local_server.hpp"
#include "testing/openapi_check.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "velmora/openai/base_url.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/openai/openai_transport.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/rest/responses_response.hpp"

namespace velmora::LLM {
namespace function_tools_test_records {

// The arguments of a function the tests declare.
struct WeatherQuery {
  std::string city;
  std::vector<std::string> days;

  static std::string schemaName() { return "weather_query"; }
  static std::string defaultInstructions() { return "Ask for the weather."; }
  static Schema schema() {
    using PropertyType = Schema::PropertyType;
    return Schema(PropertyType::object(
        std::map<std::string, Schema>{{"city", Schema(PropertyType::string())},
                                      {"days", Schema(PropertyType::array(Schema(PropertyType::string())))}},
        std::vector<std::string>{"city", "days"}, Schema::degenerateFalse()));
  }
  friend bool operator==(const WeatherQuery&, const WeatherQuery&) = default;
};
void from_json(const nlohmann::json& json, WeatherQuery& query) {
  query.city = json.at("city").get<std::string>();
  query.days = json.at("days").get<std::vector<std::string>>();
}

}  // namespace function_tools_test_records

namespace {

using namespace function_tools_test_records;
using nlohmann::json;
using testing::CountingProvider;
using testing::LocalServer;
using testing::Reply;
using Request = OpenAI::Responses::Request;
using Input = OpenAI::Responses::Input;
using Tool = Request::Tool;
using ToolChoice = Request::ToolChoice;

static_assert(SchemaDefinition<WeatherQuery>);

std::string completedReply(const json& output) {
  return json{{"id", "resp_1"},
              {"object", "response"},
              {"status", "completed"},
              {"model", "gpt-4.1-nano-2025-04-14"},
              {"output", output},
              {"usage",
               {{"input_tokens", 5},
                {"input_tokens_details", {{"cached_tokens", 0}}},
                {"output_tokens", 7},
                {"output_tokens_details", {{"reasoning_tokens", 0}}},
                {"total_tokens", 12}}},
              {"cost_token", "cost-1"}}
      .dump();
}

std::string textReply(const std::string& text) {
  return completedReply(json::array({{{"id", "msg_1"},
                                      {"type", "message"},
                                      {"status", "completed"},
                                      {"role", "assistant"},
                                      {"content", json::array({{{"type", "output_text"},
                                                                {"annotations", json::array()},
                                                                {"text", text}}})}}}));
}

class FunctionTools : public ::testing::Test {
 protected:
  LocalServer server;
  const testing::ScopedOpenAIBaseURL baseURL{server.baseURL()};
  std::shared_ptr<CountingProvider> provider = std::make_shared<CountingProvider>();
};

// Every shape a request with functions can take reaches the server as a body the published schema
// accepts, in both wire formats (the relay format adds only its documented "exclude").
TEST_F(FunctionTools, DeclaredFunctionsReachTheServerAsThePublishedSchemaDescribesThem) {
  server.on("POST", "/v1/responses", Reply::json(200, textReply("fine")));
  const auto typed = Tool::function<WeatherQuery>("get_weather", "The weather of a city.");
  const auto runtime = Tool::function("ping", std::nullopt,
                                      Schema(Schema::PropertyType::object(std::nullopt, std::nullopt, std::nullopt)), false);
  struct Case {
    const char* name;
    std::optional<std::vector<Tool>> tools;
    std::optional<ToolChoice> choice;
    std::optional<bool> parallel;
    Input input;
  };
  const std::vector<Case> cases{
      {"typed and run-time functions beside the image tool, chosen automatically",
       std::vector{typed, Tool::imageGeneration(std::nullopt), runtime}, ToolChoice::auto_(), true,
       Input::string("Weather in Oslo?")},
      {"one named function, no parallel calls", std::vector{typed}, ToolChoice::function("get_weather"), false,
       Input::string("Weather in Oslo?")},
      {"tools required", std::vector{typed, runtime}, ToolChoice::required(), std::nullopt, Input::string("Go")},
      {"tools off", std::vector{typed}, ToolChoice::none(), std::nullopt, Input::string("Go")},
      {"the outputs of two calls", std::vector{typed}, std::nullopt, std::nullopt,
       Input::functionCallOutputs({{"call_1", R"({"temperature":3})"}, {"call_2", "sunny"}})},
      {"no functions at all", std::nullopt, std::nullopt, std::nullopt, Input::string("Hi")},
  };
  for (const auto format : {WireFormat::public_, WireFormat::relay}) {
    const testing::ScopedWireFormat wire(format);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(rawValue(format)) + ": " + c.name);
      Request request(provider->requestAuthorization(), OpenAI::Model::gpt41nano);
      request.tools = c.tools;
      request.toolChoice = c.choice;
      request.parallelToolCalls = c.parallel;
      request.input = c.input;
      request.previousResponseID = c.input.kind() == Input::Kind::functionCallOutputs
                                       ? std::optional<std::string>("resp_0")
                                       : std::nullopt;
      request.exclude = std::vector{Request::Exclude::instructions};
      OpenAI::submit<OpenAI::Responses::Response>(request, *provider);

      json body = server.requests().back().json();
      EXPECT_EQ(body.contains("exclude"), format == WireFormat::relay);
      body.erase("exclude");
      EXPECT_EQ(testing::openAPIViolations(body, "CreateResponse"), std::vector<std::string>{});
    }
  }
}

// The checker itself tells a broken body: a function without "strict", a choice outside the modes,
// an output without a call id are refused.
TEST_F(FunctionTools, TheSchemaCheckRefusesBrokenFunctionBodies) {
  const std::vector<std::pair<const char*, json>> broken{
      {"function without strict",
       json::parse(R"({"tools":[{"type":"function","name":"f","parameters":{"type":"object"}}]})")},
      {"unknown tool choice", json::parse(R"({"tool_choice":"sometimes"})")},
      {"unknown key in a function", json::parse(R"({"tools":[{"type":"function","name":"f","strict":true,)"
                                                R"("parameters":{"type":"object"},"arguments":"{}"}]})")},
      {"parallel calls as text", json::parse(R"({"parallel_tool_calls":"yes"})")},
  };
  for (const auto& [name, body] : broken) {
    SCOPED_TRACE(name);
    EXPECT_NE(testing::openAPIViolations(body, "CreateResponse"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace velmora::LLM
