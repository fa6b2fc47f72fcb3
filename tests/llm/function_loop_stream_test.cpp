// The streamed function loop, read through libcurl from the local server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <exception>
#include <future>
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
#include "testing/scoped_openai_settings.hpp"
#include "testing/sse_events.hpp"
#include "testing/time_budget.hpp"
#include "testing/trip_query.hpp"
#include "velmora/llm/function_loop.hpp"
#include "velmora/llm/function_set.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/rest/function_call_error.hpp"
#include "velmora/streaming/answer_part.hpp"

namespace velmora::LLM {

namespace {

using nlohmann::json;
using testing::CallEvents;
using testing::LocalServer;
using testing::TripQuery;
using Kind = AnswerPart::Kind;
using ToolChoice = OpenAI::Responses::Request::ToolChoice;

// response.completed of reply resp_<n>, with the cost token cost-<n>.
std::string completed(int n) {
  json event = json::parse(testing::completedEvent("cost-" + std::to_string(n)));
  event["response"]["id"] = "resp_" + std::to_string(n);
  return event.dump();
}

// The events of one call whose arguments come in two deltas, cut after `cut` bytes.
std::vector<std::string> callEvents(const CallEvents& call, const std::string& arguments, std::size_t cut) {
  return {call.added().dump(), call.delta(arguments.substr(0, cut)).dump(), call.delta(arguments.substr(cut)).dump(),
          call.done(arguments).dump(), call.itemDone(arguments).dump()};
}

// A server that answers the n-th request with the n-th of `turns` (the last one over and over), each
// reply completed as resp_<n>.
void streamTurns(LocalServer& server, std::vector<std::vector<std::string>> turns) {
  auto count = std::make_shared<std::atomic<int>>(0);
  server.on("POST", "/v1/responses", [turns = std::move(turns), count](const testing::RecordedRequest&) {
    const int n = ++*count;
    auto events = turns[std::min<std::size_t>(static_cast<std::size_t>(n), turns.size()) - 1];
    events.push_back(completed(n));
    return testing::eventStream(events);
  });
}

// What a host sees of the parts: one line each.
std::string seen(const AnswerPart& part) {
  switch (part.kind()) {
    case Kind::text: return "text " + part.text();
    case Kind::callStarted: return "start " + part.call().name;
    case Kind::argumentsDelta: return "delta " + part.call().name;
    case Kind::callArguments: return "arguments " + part.call().name + " " + part.call().arguments;
  }
  return "?";
}

// Reads the stream to its end: the parts seen, and the error it ended with.
std::vector<std::string> readAll(AsyncThrowingStream<AnswerPart> parts, std::exception_ptr& error) {
  std::vector<std::string> lines;
  try {
    for (const auto& part : parts) lines.push_back(seen(part));
  } catch (...) {
    error = std::current_exception();
  }
  return lines;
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

const Schema kAnyObject(Schema::PropertyType::object(std::nullopt, std::nullopt, std::nullopt));

class FunctionLoopStreams : public ::testing::Test {
 protected:
  LocalServer server;
  const testing::ScopedOpenAIBaseURL baseURL{server.baseURL()};
  std::shared_ptr<testing::CountingProvider> provider = std::make_shared<testing::CountingProvider>();
};

// Two turns of calls, then text: the parts of every reply reach the host in the model's order, turn
// after turn; every turn is a streamed request continuing the reply before it with the outputs in
// call order, valid by the published schema; every reply's cost token reaches the provider once.
TEST_F(FunctionLoopStreams, TheLoopStreamsEveryTurnAndRunsItsCalls) {
  const std::string oslo = R"({"city":"Oslo","days":[]})";
  const std::string lima = R"({"city":"Lima","days":["mon"]})";
  std::vector<std::string> first{testing::deltaEvent("Checking. ")};
  for (auto& event : callEvents({"fc_1", "c1", "get_weather", 1}, oslo, 5)) first.push_back(event);
  for (auto& event : callEvents({"fc_2", "c2", "get_time", 2}, "{}", 1)) first.push_back(event);
  streamTurns(server, {first, callEvents({"fc_3", "c3", "get_weather"}, lima, 12),
                       {testing::deltaEvent("Clear in "), testing::deltaEvent("Oslo and Lima.")}});
  std::vector<std::string> asked;
  std::exception_ptr error;
  const auto lines = readAll(streamFunctions(OpenAI(OpenAI::Model::gpt4omini, provider), "Weather?",
                                             weatherFunctions(asked),
                                             {.instructions = "Be brief.", .toolChoice = ToolChoice::required()}),
                             error);
  EXPECT_FALSE(error);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "text Checking. ", "start get_weather", "delta get_weather", "delta get_weather",
                       "arguments get_weather " + oslo, "start get_time", "delta get_time", "delta get_time",
                       "arguments get_time {}", "start get_weather", "delta get_weather", "delta get_weather",
                       "arguments get_weather " + lima, "text Clear in ", "text Oslo and Lima."}));
  EXPECT_EQ(asked, (std::vector<std::string>{"Oslo", "Lima"}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].json().at("input"), "Weather?");
  EXPECT_EQ(requests[0].json().at("tool_choice"), "required");
  EXPECT_EQ(requests[0].json().at("model"), "gpt-4o-mini");
  EXPECT_EQ(requests[1].json().at("previous_response_id"), "resp_1");
  EXPECT_EQ(requests[1].json().at("input"), json::parse(R"([
    {"call_id":"c1","output":"{\"city\":\"Oslo\",\"sky\":\"clear\"}","type":"function_call_output"},
    {"call_id":"c2","output":"noon","type":"function_call_output"}])"));
  EXPECT_EQ(requests[2].json().at("previous_response_id"), "resp_2");
  EXPECT_FALSE(requests[1].json().contains("tool_choice"));
  for (const auto& request : requests) {
    json body = request.json();
    EXPECT_EQ(body.at("stream"), true);
    EXPECT_EQ(body.at("instructions"), "Be brief.");
    EXPECT_EQ(body.at("tools").size(), 2u);
    body.erase("exclude");
    EXPECT_EQ(testing::openAPIViolations(body, "CreateResponse"), std::vector<std::string>{});
  }
  EXPECT_EQ(provider->costTokens(), (std::vector<std::string>{"cost-1", "cost-2", "cost-3"}));
  EXPECT_EQ(provider->authorizationRequests(), 3);
}

// A model that keeps calling ends the stream with an error after the allowed turns, each of them
// delivered and accounted.
TEST_F(FunctionLoopStreams, TheLoopEndsWithAnErrorPastItsTurns) {
  streamTurns(server, {callEvents({"fc_1", "c", "get_time"}, "{}", 1)});
  std::vector<std::string> asked;
  std::exception_ptr error;
  const auto lines =
      readAll(streamFunctions(OpenAI(std::nullopt, provider), "Time?", weatherFunctions(asked), {.maxTurns = 2}), error);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "arguments get_time {}"), 2);
  EXPECT_TRUE(testing::endedWith(error, FunctionCallError::tooManyTurns(2)));
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(provider->costTokens(), (std::vector<std::string>{"cost-1", "cost-2"}));
}

// With parallel calls the handlers of one reply run at once: these two only return once both have
// started.
TEST_F(FunctionLoopStreams, ParallelCallsRunTheirHandlersAtOnce) {
  std::vector<std::string> first = callEvents({"fc_a", "a", "meet", 0}, "{}", 1);
  for (auto& event : callEvents({"fc_b", "b", "meet", 1}, "{}", 1)) first.push_back(event);
  streamTurns(server, {first, {testing::deltaEvent("Met.")}});
  std::barrier bothStarted(2);
  FunctionSet functions;
  functions.add("meet", std::nullopt, kAnyObject, false, [&](const json&) {
    bothStarted.arrive_and_wait();
    return std::string("met");
  });
  std::exception_ptr error;
  const auto lines = readAll(streamFunctions(OpenAI(std::nullopt, provider), "Meet", functions, {.parallelCalls = true}), error);
  EXPECT_FALSE(error);
  EXPECT_EQ(lines.back(), "text Met.");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].json().at("parallel_tool_calls"), true);
  EXPECT_EQ(requests[1].json().at("input").size(), 2u);
}

// A handler's exception ends the stream as it was thrown once its reply has ended (the rest of the
// reply delivered and accounted), or, when the host asks, goes to the model as the call's output.
TEST_F(FunctionLoopStreams, AHandlersErrorEndsTheStreamOrGoesToTheModel) {
  struct Broken : std::runtime_error {
    Broken() : std::runtime_error("no forecast today") {}
  };
  FunctionSet functions;
  functions.add<TripQuery>("get_weather", std::nullopt, [](const TripQuery&) -> std::string { throw Broken(); });
  std::vector<std::string> first = callEvents({"fc_1", "c1", "get_weather"}, R"({"city":"Oslo","days":[]})", 3);
  first.push_back(testing::deltaEvent("Looking."));
  streamTurns(server, {first, {testing::deltaEvent("Sorry.")}});

  std::exception_ptr error;
  const auto lines = readAll(streamFunctions(OpenAI(std::nullopt, provider), "Weather?", functions), error);
  EXPECT_EQ(lines.back(), "text Looking.");
  try {
    if (error) std::rethrow_exception(error);
    ADD_FAILURE() << "ended without error";
  } catch (const Broken&) {
  }
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(provider->costTokens(), std::vector<std::string>{"cost-1"});

  LocalServer other;
  const testing::ScopedOpenAIBaseURL otherURL(other.baseURL());
  streamTurns(other, {first, {testing::deltaEvent("Sorry.")}});
  error = nullptr;
  const auto answered =
      readAll(streamFunctions(OpenAI(std::nullopt, provider), "Weather?", functions, {.handlerErrorsToModel = true}), error);
  EXPECT_FALSE(error);
  EXPECT_EQ(answered.back(), "text Sorry.");
  EXPECT_EQ(other.requests().at(1).json().at("input").at(0).at("output"), "error: no forecast today");
}

// A handler starts as soon as its call's arguments have closed, while the reply is still open; then
// cancelling or dropping the stream stops that reply's request, and no other turn starts.
TEST_F(FunctionLoopStreams, HandlersStartWhileTheModelWritesAndCancellingStopsTheRequest) {
  const CallEvents call{"fc_1", "c1", "get_time"};
  server.on("POST", "/v1/responses", testing::endlessEventStream({call.added().dump(), call.delta("{}").dump()}));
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
      auto parts = streamFunctions(OpenAI(std::nullopt, provider), "Time?", functions, {.parallelCalls = parallel});
      ASSERT_EQ(started->get_future().wait_for(testing::budget(std::chrono::seconds(5))), std::future_status::ready)
          << "the handler did not start while the reply was open";
      if (drop) {
        AsyncThrowingStream<AnswerPart> gone(std::move(parts));
      } else {
        parts.cancel();
      }
      EXPECT_TRUE(server.waitForAbandonedReplies(++stopped)) << "the request still runs";
    }
  }
  EXPECT_EQ(server.requestCount(), stopped);
  EXPECT_TRUE(provider->costTokens().empty());
}

}  // namespace
}  // namespace velmora::LLM
