/*
 * Runs whole, unstreamed exchanges with function tools against a local HTTP server. A test
 * registers a canned reply with server.on, submits a request, then looks either at the body the
 * server recorded or at what the reply decoded into. Registration has to come before the submit,
 * as the reply is looked up when the request arrives. The remaining checks need no server: they
 * feed broken bodies to the schema checker and undecodable arguments straight to a FunctionCall.
 */
#include <gtest/gtest.h>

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

// Breaks the build, rather than a test at run time, if TripQuery no longer satisfies the concept.
static_assert(SchemaDefinition<TripQuery>);

// GoogleTest makes a new fixture object for each test, so recorded requests and counted cost
// tokens start empty and cannot leak from one test into the next.
class FunctionTools : public ::testing::Test {
 protected:
  LocalServer server;
  // Must stay declared after server: members are initialised in declaration order and this one
  // reads server.baseURL(). Destruction runs the other way, so the override ends before the server
  // does.
  const testing::ScopedOpenAIBaseURL baseURL{server.baseURL()};
  // Shared ownership because the OpenAI client takes the pointer itself, while submit only borrows
  // the object through *provider. Both routes report to the same counter.
  std::shared_ptr<CountingProvider> provider = std::make_shared<CountingProvider>();
};

// Every shape a request with functions can take reaches the server as a body the published schema
// accepts, in both wire formats (the relay format adds only its documented "exclude").
TEST_F(FunctionTools, DeclaredFunctionsReachTheServerAsThePublishedSchemaDescribesThem) {
  // Registered once and used for all twelve submissions below, two wire formats times six cases.
  // The reply's content doesn't matter here; only the request bodies are examined.
  server.on("POST", "/v1/responses", Reply::json(200, testing::responsesReply(json::array({testing::messageItem("fine")}))));
  const auto typed = Tool::function<TripQuery>("get_weather", "The weather of a city.");
  // The second way to make a tool: from a Schema value built at run time instead of a C++ type,
  // here an object with nothing declared in it and no description.
  const auto runtime = Tool::function("ping", std::nullopt,
                                      Schema(Schema::PropertyType::object(std::nullopt, std::nullopt, std::nullopt)), false);
  struct Case {
    const char* name;
    std::optional<std::vector<Tool>> tools;
    // Empty optionals are assigned to the request as they are, so the cases cover fields left
    // unset as well as fields given.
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
    // Needs a name: an unnamed temporary would be destroyed at its own semicolon, before the inner
    // loop sends anything.
    const testing::ScopedWireFormat wire(format);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(rawValue(format)) + ": " + c.name);
      Request request(provider->requestAuthorization(), OpenAI::Model::gpt41nano);
      request.tools = c.tools;
      request.toolChoice = c.choice;
      request.parallelToolCalls = c.parallel;
      request.input = c.input;
      // Call outputs answer calls made in an earlier response, so that case alone also carries the
      // id of a previous one; the other five leave it unset.
      request.previousResponseID = c.input.kind() == Input::Kind::functionCallOutputs
                                       ? std::optional<std::string>("resp_0")
                                       : std::nullopt;
      // Set under both formats on purpose: the check on "exclude" below then shows that the format
      // alone decides whether the key is sent.
      request.exclude = std::vector{Request::Exclude::instructions};
      OpenAI::submit<OpenAI::Responses::Response>(request, *provider);

      // The submit has returned, so the last recorded request is the one from this turn of the
      // loop.
      json body = server.requests().back().json();
      EXPECT_EQ(body.contains("exclude"), format == WireFormat::relay);
      // The published schema doesn't know this key, so it goes before validation. For the public
      // format there is nothing to erase and the call does nothing.
      body.erase("exclude");
      // Comparing with an empty list, instead of asking whether the result is empty, makes a
      // failure print the violations themselves.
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
    // Asks for at least one violation, whichever it is; the wording of the checker's messages is
    // not pinned down.
    EXPECT_NE(testing::openAPIViolations(body, "CreateResponse"), std::vector<std::string>{});
  }
}

// The calls of a reply decode into records in order, and their arguments into the declared type; the
// reply items used here are what the published schema calls a function tool call.
TEST_F(FunctionTools, CallsOfAWholeReplyDecodeIntoRecordsAndTypedArguments) {
  // The leading reasoning item is no call. It shows that functionCalls() picks calls out by type
  // instead of assuming that each output item is one.
  const json items = json::array({{{"id", "rs_1"}, {"type", "reasoning"}, {"summary", json::array()}},
                                  testing::functionCallItem("call_1", "get_weather", R"({"city":"Oslo","days":["mon","tue"]})"),
                                  testing::functionCallItem("call_2", "ping", "{}")});
  // Starts at 1 to pass over the reasoning item, which would not match the function call schema.
  for (std::size_t i = 1; i < items.size(); ++i) {
    EXPECT_EQ(testing::openAPIViolations(items[i], "FunctionToolCall"), std::vector<std::string>{});
  }
  server.on("POST", "/v1/responses", Reply::json(200, testing::responsesReply(items)));
  Request request(provider->requestAuthorization(), OpenAI::Model::gpt41nano);
  // Only get_weather is declared, yet the reply also calls ping. Decoding the calls doesn't depend
  // on the tools the request named.
  request.tools = std::vector{Tool::function<TripQuery>("get_weather", std::nullopt)};
  const auto reply = OpenAI::submit<OpenAI::Responses::Response>(request, *provider);

  using FunctionCall = OpenAI::Responses::FunctionCall;
  EXPECT_EQ(reply.functionCalls(),
            (std::vector<FunctionCall>{{"call_1", "get_weather", R"({"city":"Oslo","days":["mon","tue"]})"},
                                       {"call_2", "ping", "{}"}}));
  EXPECT_EQ(reply.functionCalls()[0].decodedArguments<TripQuery>(), (TripQuery{"Oslo", {"mon", "tue"}}));
  // A call without a declared argument type can still be read as plain JSON; "{}" gives an empty
  // object, not null.
  EXPECT_EQ(reply.functionCalls()[1].decodedArguments<json>(), json::object());
  // With no message item the text is absent, which differs from an empty string.
  EXPECT_EQ(reply.firstMessageText(), std::nullopt);
}

// A decoding error names the function and the key to blame, found through the type's schema.
TEST_F(FunctionTools, ArgumentsThatDoNotDecodeNameTheFunctionAndTheKey) {
  struct Case {
    const char* arguments;
    const char* key;
  };
  // The key is a path into the arguments. A missing city and a city of the wrong type both give
  // "/city"; the number 2 at index 1 of days gives "/days/1"; an array where the object belongs
  // gives "/". Text that isn't complete JSON, cut short or empty, has no place to point at and
  // gives an empty key.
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
      // Reached only if decoding succeeded. It records a failure without leaving the loop, so the
      // remaining cases still run.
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
  // The call stands before the message, so the answer "Sunny." shows that text wins wherever it
  // comes in the output.
  server.on("POST", "/v1/responses", Reply::json(200, testing::responsesReply(json::array({call, testing::messageItem("Sunny.")}))));
  EXPECT_EQ(openAI.prompt("Weather?", "", std::nullopt), "Sunny.");
  // Registering the same route again puts this reply in place of the former one. An output without
  // items is the "Oops" case.
  server.on("POST", "/v1/responses", Reply::json(200, testing::responsesReply(json::array())));
  EXPECT_EQ(openAI.prompt("Weather?", "", std::nullopt), "Oops");

  server.on("POST", "/v1/responses", Reply::json(200, testing::responsesReply(json::array({call}))));
  // Both entry points, the client's prompt and the static submitSimple, must throw alike. Each
  // sends one request, which with the two prompts above makes the four cost tokens counted at the
  // end.
  for (const auto& ask : std::vector<std::function<std::string()>>{
           [&] { return openAI.prompt("Weather?", "", std::nullopt); },
           [&] { return OpenAI::Responses::submitSimple(*provider, "Weather?", OpenAI::Model::gpt41nano); }}) {
    try {
      ask();
      ADD_FAILURE() << "answered text";
    } catch (const FunctionCallError& error) {
      EXPECT_EQ(error.kind(), FunctionCallError::Kind::callsInsteadOfText);
      // An ASSERT, because the next line indexes the first call and must not run on an empty list.
      ASSERT_EQ(error.calls().size(), 1u);
      EXPECT_EQ(error.calls()[0].decodedArguments<TripQuery>().city, "Oslo");
    }
  }
  // Every reply's cost token reached the provider, the ones that threw included.
  EXPECT_EQ(provider->costTokens().size(), 4u);
}

}  // namespace
}  // namespace velmora::LLM
