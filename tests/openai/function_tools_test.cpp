#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/counting_provider.hpp"
#include "testing/local_server.hpp"
#include "testing/openapi_check.hpp"
#include "testing/responses_replies.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "testing/trip_query.hpp"
#include "velmora/llm/function_loop.hpp"
#include "velmora/llm/function_set.hpp"
#include "velmora/openai/base_url.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/openai/openai_transport.hpp"
#include "velmora/rest/function_call_error.hpp"
#include "velmora/rest/responses_function_call.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/rest/responses_response.hpp"

namespace velmora::LLM {

namespace {

using testing::TripQuery;
using nlohmann::json;
using testing::CountingProvider;
using testing::LocalServer;
using testing::Reply;
using Request = OpenAI::Responses::Request;
using Input = OpenAI::Responses::Input;
using Tool = Request::Tool;
using ToolChoice = Request::ToolChoice;

static_assert(SchemaDefinition<TripQuery>);

class FunctionTools : public ::testing::Test {
 protected:
  LocalServer server;
  const testing::ScopedOpenAIBaseURL baseURL{server.baseURL()};
  std::shared_ptr<CountingProvider> provider = std::make_shared<CountingProvider>();
};

// Every shape a request with functions can take reaches the server as a body the published schema
// accepts, in both wire formats (the relay format adds only its documented "exclude").
TEST_F(FunctionTools, DeclaredFunctionsReachTheServerAsThePublishedSchemaDescribesThem) {
  server.on("POST", "/v1/responses", Reply::json(200, testing::responsesReply(json::array({testing::messageItem("fine")}))));
  const auto typed = Tool::function<TripQuery>("get_weather", "The weather of a city.");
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

// The calls of a reply decode into records in order, and their arguments into the declared type; the
// reply items used here are what the published schema calls a function tool call.
TEST_F(FunctionTools, CallsOfAWholeReplyDecodeIntoRecordsAndTypedArguments) {
  const json items = json::array({{{"id", "rs_1"}, {"type", "reasoning"}, {"summary", json::array()}},
                                  testing::functionCallItem("call_1", "get_weather", R"({"city":"Oslo","days":["mon","tue"]})"),
                                  testing::functionCallItem("call_2", "ping", "{}")});
  for (std::size_t i = 1; i < items.size(); ++i) {
    EXPECT_EQ(testing::openAPIViolations(items[i], "FunctionToolCall"), std::vector<std::string>{});
  }
  server.on("POST", "/v1/responses", Reply::json(200, testing::responsesReply(items)));
  Request request(provider->requestAuthorization(), OpenAI::Model::gpt41nano);
  request.tools = std::vector{Tool::function<TripQuery>("get_weather", std::nullopt)};
  const auto reply = OpenAI::submit<OpenAI::Responses::Response>(request, *provider);

  using FunctionCall = OpenAI::Responses::FunctionCall;
  EXPECT_EQ(reply.functionCalls(),
            (std::vector<FunctionCall>{{"call_1", "get_weather", R"({"city":"Oslo","days":["mon","tue"]})"},
                                       {"call_2", "ping", "{}"}}));
  EXPECT_EQ(reply.functionCalls()[0].decodedArguments<TripQuery>(), (TripQuery{"Oslo", {"mon", "tue"}}));
  EXPECT_EQ(reply.functionCalls()[1].decodedArguments<json>(), json::object());
  EXPECT_EQ(reply.firstMessageText(), std::nullopt);
}

// A decoding error names the function and the key to blame, found through the type's schema.
TEST_F(FunctionTools, ArgumentsThatDoNotDecodeNameTheFunctionAndTheKey) {
  struct Case {
    const char* arguments;
    const char* key;
  };
  const std::vector<Case> cases{
      {R"({"days":[]})", "/city"},
      {R"({"city":"Oslo","days":["mon",2]})", "/days/1"},
      {R"({"city":7,"days":[]})", "/city"},
      {R"(["Oslo"])", "/"},
      {R"({"city":"Oslo")", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const OpenAI::Responses::FunctionCall call{"call_1", "get_weather", c.arguments};
    try {
      call.decodedArguments<TripQuery>();
      ADD_FAILURE() << "decoded";
    } catch (const FunctionCallError& error) {
      EXPECT_EQ(error.kind(), FunctionCallError::Kind::undecodableArguments);
      EXPECT_EQ(error.functionName(), "get_weather");
      EXPECT_EQ(error.key(), c.key);
      EXPECT_NE(std::string(error.what()).find("get_weather"), std::string::npos) << error.what();
    }
  }
}

// A text operation answers the text when there is one, "Oops" when there is nothing, and hands the
// calls over when they came instead of text.
TEST_F(FunctionTools, TextOperationsHandOverTheCallsOfAReplyWithoutText) {
  const OpenAI openAI(std::nullopt, provider);
  const auto call = testing::functionCallItem("call_1", "get_weather", R"({"city":"Oslo","days":[]})");
  server.on("POST", "/v1/responses", Reply::json(200, testing::responsesReply(json::array({call, testing::messageItem("Sunny.")}))));
  EXPECT_EQ(openAI.prompt("Weather?", "", std::nullopt), "Sunny.");
  server.on("POST", "/v1/responses", Reply::json(200, testing::responsesReply(json::array())));
  EXPECT_EQ(openAI.prompt("Weather?", "", std::nullopt), "Oops");

  server.on("POST", "/v1/responses", Reply::json(200, testing::responsesReply(json::array({call}))));
  for (const auto& ask : std::vector<std::function<std::string()>>{
           [&] { return openAI.prompt("Weather?", "", std::nullopt); },
           [&] { return OpenAI::Responses::submitSimple(*provider, "Weather?", OpenAI::Model::gpt41nano); }}) {
    try {
      ask();
      ADD_FAILURE() << "answered text";
    } catch (const FunctionCallError& error) {
      EXPECT_EQ(error.kind(), FunctionCallError::Kind::callsInsteadOfText);
      ASSERT_EQ(error.calls().size(), 1u);
      EXPECT_EQ(error.calls()[0].decodedArguments<TripQuery>().city, "Oslo");
    }
  }
  // Every reply's cost token reached the provider, the ones that threw included.
  EXPECT_EQ(provider->costTokens().size(), 4u);
}

// A server that answers the n-th request with the n-th output of `turns` (the last one over and over),
// each reply numbered by its request: resp_<n> with cost token cost-<n>.
void answerTurns(LocalServer& server, std::vector<json> turns) {
  auto count = std::make_shared<std::atomic<std::size_t>>(0);
  server.on("POST", "/v1/responses", [turns = std::move(turns), count](const testing::RecordedRequest&) {
    const std::size_t n = ++*count;
    return Reply::json(200, testing::responsesReply(turns[std::min(n, turns.size()) - 1], static_cast<int>(n)));
  });
}

FunctionSet weatherFunctions(std::vector<std::string>& asked) {
  FunctionSet functions;
  functions.add<TripQuery>("get_weather", "The forecast of a city.", [&asked](const TripQuery& query) {
    asked.push_back(query.city);
    return json{{"city", query.city}, {"sky", "clear"}};
  });
  functions.add("get_time", std::nullopt, Schema(Schema::PropertyType::object(std::nullopt, std::nullopt, std::nullopt)),
                false, [](const json&) { return std::string("noon"); });
  return functions;
}

// Two turns of calls, then text: every turn continues the one before with the outputs in call order,
// carries the functions, and reaches the server as the published schema describes; every reply's cost
// token reaches the provider once.
TEST_F(FunctionTools, TheLoopRunsTheCallsOfEachTurnUntilTheAnswerIsText) {
  answerTurns(server, {json::array({testing::functionCallItem("c1", "get_weather", R"({"city":"Oslo","days":[]})"),
                                    testing::functionCallItem("c2", "get_time", "{}")}),
                       json::array({testing::functionCallItem("c3", "get_weather", R"({"city":"Lima","days":["mon"]})")}),
                       json::array({testing::messageItem("Clear in Oslo and Lima.")})});
  std::vector<std::string> asked;
  const OpenAI openAI(OpenAI::Model::gpt4omini, provider);
  const auto answer = runFunctions(openAI, "Weather?", weatherFunctions(asked),
                                   {.instructions = "Be brief.", .toolChoice = ToolChoice::required()});
  EXPECT_EQ(answer, "Clear in Oslo and Lima.");
  EXPECT_EQ(asked, (std::vector<std::string>{"Oslo", "Lima"}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto first = requests[0].json();
  EXPECT_EQ(first.at("input"), "Weather?");
  EXPECT_EQ(first.at("tool_choice"), "required");
  EXPECT_EQ(first.at("model"), "gpt-4o-mini");
  EXPECT_EQ(first.at("tools").size(), 2u);
  EXPECT_EQ(requests[1].json().at("previous_response_id"), "resp_1");
  EXPECT_EQ(requests[1].json().at("input"), json::parse(R"([
    {"call_id":"c1","output":"{\"city\":\"Oslo\",\"sky\":\"clear\"}","type":"function_call_output"},
    {"call_id":"c2","output":"noon","type":"function_call_output"}])"));
  EXPECT_EQ(requests[2].json().at("previous_response_id"), "resp_2");
  for (const auto& request : requests) {
    json body = request.json();
    EXPECT_EQ(body.at("instructions"), "Be brief.");
    EXPECT_FALSE(body.contains("parallel_tool_calls"));
    body.erase("exclude");
    EXPECT_EQ(testing::openAPIViolations(body, "CreateResponse"), std::vector<std::string>{});
  }
  EXPECT_FALSE(requests[1].json().contains("tool_choice"));
  EXPECT_EQ(provider->costTokens(), (std::vector<std::string>{"cost-1", "cost-2", "cost-3"}));
  EXPECT_EQ(provider->authorizationRequests(), 3);
}

// A model that keeps calling ends the loop after the allowed turns, each of them accounted.
TEST_F(FunctionTools, TheLoopEndsWithAnErrorPastItsTurns) {
  answerTurns(server, {json::array({testing::functionCallItem("c", "get_time", "{}")})});
  std::vector<std::string> asked;
  try {
    runFunctions(OpenAI(std::nullopt, provider), "Time?", weatherFunctions(asked), {.maxTurns = 3});
    ADD_FAILURE() << "answered";
  } catch (const FunctionCallError& error) {
    EXPECT_EQ(error.kind(), FunctionCallError::Kind::tooManyTurns);
    EXPECT_EQ(error.maxTurns(), 3);
  }
  EXPECT_EQ(server.requestCount(), 3u);
  EXPECT_EQ(provider->costTokens(), (std::vector<std::string>{"cost-1", "cost-2", "cost-3"}));
}

// With parallel calls the handlers of one reply run at once: these two only return once both have
// started.
TEST_F(FunctionTools, ParallelCallsRunTheirHandlersAtOnce) {
  answerTurns(server, {json::array({testing::functionCallItem("a", "meet", "{}"), testing::functionCallItem("b", "meet", "{}")}),
                       json::array({testing::messageItem("Met.")})});
  std::barrier bothStarted(2);
  FunctionSet functions;
  functions.add("meet", std::nullopt, Schema(Schema::PropertyType::object(std::nullopt, std::nullopt, std::nullopt)),
                false, [&](const json&) {
                  bothStarted.arrive_and_wait();
                  return std::string("met");
                });
  EXPECT_EQ(runFunctions(OpenAI(std::nullopt, provider), "Meet", functions, {.parallelCalls = true}), "Met.");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].json().at("parallel_tool_calls"), true);
  EXPECT_EQ(requests[1].json().at("input").size(), 2u);
}

// A handler's exception ends the loop as it was thrown, or, when the host asks, goes to the model as
// the call's output; so do a call of an unknown function and arguments that do not decode.
TEST_F(FunctionTools, AHandlersErrorEndsTheLoopOrGoesToTheModel) {
  struct Broken : std::runtime_error {
    Broken() : std::runtime_error("no forecast today") {}
  };
  const auto functions = [] {
    FunctionSet set;
    set.add<TripQuery>("get_weather", std::nullopt, [](const TripQuery&) -> std::string { throw Broken(); });
    return set;
  };
  const std::vector<json> turns{json::array({testing::functionCallItem("c1", "get_weather", R"({"city":"Oslo","days":[]})"),
                                             testing::functionCallItem("c2", "get_weather", R"({"town":"Oslo"})"),
                                             testing::functionCallItem("c3", "get_tide", "{}")}),
                                json::array({testing::messageItem("Sorry.")})};
  answerTurns(server, turns);
  EXPECT_THROW(runFunctions(OpenAI(std::nullopt, provider), "Weather?", functions()), Broken);
  EXPECT_EQ(server.requestCount(), 1u);

  LocalServer other;
  const testing::ScopedOpenAIBaseURL otherURL(other.baseURL());
  answerTurns(other, turns);
  EXPECT_EQ(runFunctions(OpenAI(std::nullopt, provider), "Weather?", functions(), {.handlerErrorsToModel = true}),
            "Sorry.");
  const auto outputs = other.requests().at(1).json().at("input");
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0].at("output"), "error: no forecast today");
  EXPECT_NE(outputs[1].at("output").get<std::string>().find("/city"), std::string::npos) << outputs[1];
  EXPECT_NE(outputs[2].at("output").get<std::string>().find("get_tide"), std::string::npos) << outputs[2];
}

}  // namespace
}  // namespace velmora::LLM
