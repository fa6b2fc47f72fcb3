// The function loop, whole and streamed, against the local server through libcurl.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/counting_provider.hpp"
#include "testing/function_call_events.hpp"
#include "testing/local_server.hpp"
#include "testing/openapi_check.hpp"
#include "testing/responses_replies.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "testing/sse_events.hpp"
#include "testing/time_budget.hpp"
#include "testing/trip_query.hpp"
#include "velmora/llm/function_loop.hpp"
#include "velmora/llm/function_set.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/rest/function_call_error.hpp"
#include "velmora/streaming/answer_part.hpp"
#include "velmora/support/url_error.hpp"

namespace velmora::LLM {

namespace {

using nlohmann::json;
using testing::CallEvents;
using testing::CountingProvider;
using testing::LocalServer;
using testing::Reply;
using testing::TripQuery;
using Kind = AnswerPart::Kind;
using ToolChoice = OpenAI::Responses::Request::ToolChoice;

const Schema kAnyObject(Schema::PropertyType::object(std::nullopt, std::nullopt, std::nullopt));

// The two forms of the loop: runFunctions, and streamFunctions read to its end.
enum class Variant { whole, streamed };

const char* nameOf(Variant variant) { return variant == Variant::whole ? "runFunctions" : "streamFunctions"; }

// The loop's answer: runFunctions's, or the text of streamFunctions' parts (which rethrows how the
// stream ended).
std::string runLoop(Variant variant, const OpenAI& openAI, const std::string& prompt, const FunctionSet& functions,
                    const FunctionLoopOptions& options = {}) {
  if (variant == Variant::whole) return runFunctions(openAI, prompt, functions, options);
  std::string text;
  for (const auto& part : streamFunctions(openAI, prompt, functions, options)) {
    if (part.kind() == Kind::text) text += part.text();
  }
  return text;
}

// A server that answers the n-th request with the n-th output of `turns` (the last one over and over),
// whole or streamed as the request asks, each reply numbered by its request: resp_<n> with cost token
// cost-<n>.
void answerTurns(LocalServer& server, std::vector<json> turns) {
  auto count = std::make_shared<std::atomic<std::size_t>>(0);
  server.on("POST", "/v1/responses", [turns = std::move(turns), count](const testing::RecordedRequest& request) {
    const std::size_t n = ++*count;
    const json& output = turns[std::min(n, turns.size()) - 1];
    if (request.json().value("stream", false)) {
      return testing::eventStream(testing::streamedReplyEvents(output, static_cast<int>(n)));
    }
    return Reply::json(200, testing::responsesReply(output, static_cast<int>(n)));
  });
}

FunctionSet weatherFunctions(std::vector<std::string>& asked) {
  FunctionSet functions;
  functions.add<TripQuery>("get_weather", "The forecast of a city.", [&asked](const TripQuery& query) {
    asked.push_back(query.city);
    return json{{"city", query.city}, {"sky", "clear"}};
  });
  functions.add("get_time", std::nullopt, kAnyObject, false, [](const json&) { return std::string("noon"); });
  return functions;
}

// Each case gets a server of its own, so that the requests and cost tokens are the variant's.
struct LoopCase {
  explicit LoopCase(Variant variant) : variant(variant) {}
  Variant variant;
  LocalServer server;
  const testing::ScopedOpenAIBaseURL baseURL{server.baseURL()};
  std::shared_ptr<CountingProvider> provider = std::make_shared<CountingProvider>();
};

// Two turns of calls, then text: every turn continues the one before with the outputs in call order,
// carries the functions, and reaches the server as the published schema describes; every reply's cost
// token reaches the provider once.
TEST(FunctionLoop, TheLoopRunsTheCallsOfEachTurnUntilTheAnswerIsText) {
  for (const auto variant : {Variant::whole, Variant::streamed}) {
    SCOPED_TRACE(nameOf(variant));
    LoopCase c(variant);
    answerTurns(c.server,
                {json::array({testing::functionCallItem("c1", "get_weather", R"({"city":"Oslo","days":[]})"),
                              testing::functionCallItem("c2", "get_time", "{}")}),
                 json::array({testing::functionCallItem("c3", "get_weather", R"({"city":"Lima","days":["mon"]})")}),
                 json::array({testing::messageItem("Clear in Oslo and Lima.")})});
    std::vector<std::string> asked;
    const OpenAI openAI(OpenAI::Model::gpt4omini, c.provider);
    const auto answer = runLoop(variant, openAI, "Weather?", weatherFunctions(asked),
                                {.instructions = "Be brief.", .toolChoice = ToolChoice::required()});
    EXPECT_EQ(answer, "Clear in Oslo and Lima.");
    EXPECT_EQ(asked, (std::vector<std::string>{"Oslo", "Lima"}));

    const auto requests = c.server.requests();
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
      EXPECT_EQ(body.value("stream", false), variant == Variant::streamed);
      EXPECT_EQ(body.at("instructions"), "Be brief.");
      EXPECT_FALSE(body.contains("parallel_tool_calls"));
      body.erase("exclude");
      EXPECT_EQ(testing::openAPIViolations(body, "CreateResponse"), std::vector<std::string>{});
    }
    EXPECT_FALSE(requests[1].json().contains("tool_choice"));
    EXPECT_EQ(c.provider->costTokens(), (std::vector<std::string>{"cost-1", "cost-2", "cost-3"}));
    EXPECT_EQ(c.provider->authorizationRequests(), 3);
  }
}

// A model that keeps calling ends the loop after the allowed turns, each of them accounted.
TEST(FunctionLoop, TheLoopEndsWithAnErrorPastItsTurns) {
  for (const auto variant : {Variant::whole, Variant::streamed}) {
    SCOPED_TRACE(nameOf(variant));
    LoopCase c(variant);
    answerTurns(c.server, {json::array({testing::functionCallItem("c", "get_time", "{}")})});
    std::vector<std::string> asked;
    try {
      runLoop(variant, OpenAI(std::nullopt, c.provider), "Time?", weatherFunctions(asked), {.maxTurns = 3});
      ADD_FAILURE() << "answered";
    } catch (const FunctionCallError& error) {
      EXPECT_EQ(error.kind(), FunctionCallError::Kind::tooManyTurns);
      EXPECT_EQ(error.maxTurns(), 3);
    }
    EXPECT_EQ(c.server.requestCount(), 3u);
    EXPECT_EQ(c.provider->costTokens(), (std::vector<std::string>{"cost-1", "cost-2", "cost-3"}));
  }
}

// With parallel calls the handlers of one reply run at once: these two only return once both have
// started.
TEST(FunctionLoop, ParallelCallsRunTheirHandlersAtOnce) {
  for (const auto variant : {Variant::whole, Variant::streamed}) {
    SCOPED_TRACE(nameOf(variant));
    LoopCase c(variant);
    answerTurns(c.server,
                {json::array({testing::functionCallItem("a", "meet", "{}"), testing::functionCallItem("b", "meet", "{}")}),
                 json::array({testing::messageItem("Met.")})});
    std::barrier bothStarted(2);
    FunctionSet functions;
    functions.add("meet", std::nullopt, kAnyObject, false, [&](const json&) {
      bothStarted.arrive_and_wait();
      return std::string("met");
    });
    EXPECT_EQ(runLoop(variant, OpenAI(std::nullopt, c.provider), "Meet", functions, {.parallelCalls = true}), "Met.");
    const auto requests = c.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].json().at("parallel_tool_calls"), true);
    EXPECT_EQ(requests[1].json().at("input").size(), 2u);
  }
}

// A handler's exception ends the loop as it was thrown (once its reply has been read and accounted),
// or, when the host asks, goes to the model as the call's output; so do a call of an unknown function
// and arguments that do not decode.
TEST(FunctionLoop, AHandlersErrorEndsTheLoopOrGoesToTheModel) {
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
  for (const auto variant : {Variant::whole, Variant::streamed}) {
    SCOPED_TRACE(nameOf(variant));
    {
      LoopCase c(variant);
      answerTurns(c.server, turns);
      EXPECT_THROW(runLoop(variant, OpenAI(std::nullopt, c.provider), "Weather?", functions()), Broken);
      EXPECT_EQ(c.server.requestCount(), 1u);
      EXPECT_EQ(c.provider->costTokens(), std::vector<std::string>{"cost-1"});
    }
    LoopCase c(variant);
    answerTurns(c.server, turns);
    EXPECT_EQ(runLoop(variant, OpenAI(std::nullopt, c.provider), "Weather?", functions(), {.handlerErrorsToModel = true}),
              "Sorry.");
    const auto outputs = c.server.requests().at(1).json().at("input");
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[0].at("output"), "error: no forecast today");
    EXPECT_NE(outputs[1].at("output").get<std::string>().find("/city"), std::string::npos) << outputs[1];
    EXPECT_NE(outputs[2].at("output").get<std::string>().find("get_tide"), std::string::npos) << outputs[2];
  }
}

// The per-call options reach every turn: the output bound, metadata, reasoning effort and headers are
// sent with each, the given previous response is continued by the first turn only, and the inactivity
// timeout ends a later turn that stalls.
TEST(FunctionLoop, TheRequestOptionsApplyToEveryTurn) {
  for (const auto variant : {Variant::whole, Variant::streamed}) {
    SCOPED_TRACE(nameOf(variant));
    LoopCase c(variant);
    answerTurns(c.server, {json::array({testing::functionCallItem("c1", "get_time", "{}")}),
                           json::array({testing::messageItem("Noon.")})});
    std::vector<std::string> asked;
    const FunctionLoopOptions options{
        .request = {.previousResponseID = "resp_0", .maxOutputTokens = 99, .reasoningEffort = OpenAI::ReasoningEffort::low,
                    .metadata = std::map<std::string, std::string>{{"session", "s1"}},
                    .headers = std::map<std::string, std::string>{{"X-Trace", "t-1"}}}};
    EXPECT_EQ(runLoop(variant, OpenAI(std::nullopt, c.provider), "Time?", weatherFunctions(asked), options), "Noon.");
    const auto requests = c.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].json().at("previous_response_id"), "resp_0");
    EXPECT_EQ(requests[1].json().at("previous_response_id"), "resp_1");
    for (const auto& request : requests) {
      const json body = request.json();
      EXPECT_EQ(body.at("max_output_tokens"), 99);
      EXPECT_EQ(body.at("metadata"), json({{"session", "s1"}}));
      EXPECT_EQ(body.at("reasoning").at("effort"), "low");
      EXPECT_EQ(request.header("x-trace"), "t-1");
    }

    LoopCase stalling(variant);
    auto count = std::make_shared<std::atomic<int>>(0);
    stalling.server.on("POST", "/v1/responses", [count, variant](const testing::RecordedRequest&) {
      if (++*count > 1) return Reply().stall(std::chrono::seconds(20));
      const json output = json::array({testing::functionCallItem("c1", "get_time", "{}")});
      return variant == Variant::whole ? Reply::json(200, testing::responsesReply(output))
                                       : testing::eventStream(testing::streamedReplyEvents(output, 1));
    });
    try {
      runLoop(variant, OpenAI(std::nullopt, stalling.provider), "Time?", weatherFunctions(asked),
              {.request = {.inactivityTimeout = std::chrono::milliseconds(300)}});
      ADD_FAILURE() << "answered";
    } catch (const URLError& error) {
      EXPECT_EQ(error.code(), URLError::Code::timedOut);
    }
    EXPECT_EQ(stalling.server.requestCount(), 2u);
  }
}

// What a host sees of a part: one line each.
std::string seen(const AnswerPart& part) {
  switch (part.kind()) {
    case Kind::text: return "text " + part.text();
    case Kind::callStarted: return "start " + part.call().name;
    case Kind::argumentsDelta: return "delta " + part.call().name + " " + part.delta();
    case Kind::callArguments: return "arguments " + part.call().name + " " + part.call().arguments;
    case Kind::listItem: return "item " + part.call().name + " " + part.listKey() + " " + part.item().dump();
  }
  return "?";
}

// The streamed loop hands the host every part of every reply in the model's order, turn after turn,
// the text between calls included.
TEST(FunctionLoop, TheStreamedLoopDeliversThePartsOfEveryTurnInOrder) {
  LoopCase c(Variant::streamed);
  const std::string oslo = R"({"city":"Oslo","days":[]})";
  answerTurns(c.server, {json::array({testing::messageItem("Checking. "), testing::functionCallItem("c1", "get_weather", oslo),
                                      testing::messageItem("One more. "), testing::functionCallItem("c2", "get_time", "{}")}),
                         json::array({testing::messageItem("Clear, at noon.")})});
  std::vector<std::string> asked;
  std::vector<std::string> lines;
  for (const auto& part : streamFunctions(OpenAI(std::nullopt, c.provider), "Weather?", weatherFunctions(asked))) {
    lines.push_back(seen(part));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "text Checking. ", "start get_weather", "delta get_weather " + oslo.substr(0, oslo.size() / 2),
                       "delta get_weather " + oslo.substr(oslo.size() / 2), "arguments get_weather " + oslo,
                       "text One more. ", "start get_time", "delta get_time {", "delta get_time }",
                       "arguments get_time {}", "text Clear, at noon."}));
  EXPECT_EQ(asked, std::vector<std::string>{"Oslo"});
}

// A handler starts as soon as its call's arguments have closed, while the reply is still open; then
// cancelling or dropping the stream stops that reply's request, and no other turn starts.
TEST(FunctionLoop, StreamedHandlersStartWhileTheModelWritesAndCancellingStopsTheRequest) {
  LoopCase c(Variant::streamed);
  const CallEvents call{"fc_1", "c1", "get_time"};
  c.server.on("POST", "/v1/responses", testing::endlessEventStream({call.added().dump(), call.delta("{}").dump()}));
  std::size_t stopped = 0;
  for (const bool parallel : {false, true}) {
    for (const bool drop : {false, true}) {
      SCOPED_TRACE(std::string(parallel ? "parallel, " : "in order, ") + (drop ? "dropped" : "cancelled"));
      auto started = std::make_shared<std::promise<void>>();
      FunctionSet functions;
      functions.add("get_time", std::nullopt, kAnyObject, false, [started](const json&) {
        started->set_value();
        return std::string("noon");
      });
      auto parts = streamFunctions(OpenAI(std::nullopt, c.provider), "Time?", functions, {.parallelCalls = parallel});
      ASSERT_EQ(started->get_future().wait_for(testing::budget(std::chrono::seconds(5))), std::future_status::ready)
          << "the handler did not start while the reply was open";
      if (drop) {
        AsyncThrowingStream<AnswerPart> gone(std::move(parts));
      } else {
        parts.cancel();
      }
      EXPECT_TRUE(c.server.waitForAbandonedReplies(++stopped)) << "the request still runs";
    }
  }
  EXPECT_EQ(c.server.requestCount(), stopped);
  EXPECT_TRUE(c.provider->costTokens().empty());
}

}  // namespace
}  // namespace velmora::LLM
