// Streamed answers with function calls, read through libcurl from the local server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/counting_provider.hpp"
#include "testing/function_call_events.hpp"
#include "testing/local_server.hpp"
#include "testing/openapi_check.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "testing/sse_events.hpp"
#include "testing/trip_query.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/streaming/answer_part.hpp"
#include "velmora/streaming/streaming_event.hpp"

namespace velmora::LLM {

namespace {

using Trip = testing::TripQuery;
using namespace std::chrono_literals;
using nlohmann::json;
using Kind = AnswerPart::Kind;
using Request = OpenAI::Responses::Request;
using testing::CallEvents;

const std::string kArguments = R"({"city":"Oslo \"Nord\" {x}","days":["mon","tue"]})";
const Trip kTrip{"Oslo \"Nord\" {x}", {"mon", "tue"}};

class FunctionCallStreams : public ::testing::Test {
 protected:
  Request request(const std::string& prompt) const {
    Request made(provider->requestAuthorization(), OpenAI::Model::gpt41nano);
    made.stream = true;
    made.input = OpenAI::Responses::Input::string(prompt);
    made.tools = std::vector{Request::Tool::function<Trip>("plan_trip", std::nullopt)};
    return made;
  }

  std::vector<AnswerPart> readAll(const std::string& prompt) {
    std::vector<AnswerPart> parts;
    for (auto& part : streamAnswerParts(request(prompt), provider)) parts.push_back(part);
    return parts;
  }

  testing::LocalServer server;
  const testing::ScopedOpenAIBaseURL baseURL{server.baseURL()};
  std::shared_ptr<testing::CountingProvider> provider = std::make_shared<testing::CountingProvider>();
};

// Wherever the arguments are cut, each element of the list-valued argument comes right after the delta
// that completes it, and the typed arguments with the delta that closes their JSON, before the done
// events, decoding into the declared type; the events sent are those the published schema describes.
TEST_F(FunctionCallStreams, TypedArgumentsArriveWithTheDeltaThatClosesThemAtEveryCut) {
  const CallEvents call{"fc_1", "call_1", "plan_trip"};
  for (const auto& event : {call.added(), call.delta("{"), call.done(kArguments), call.itemDone(kArguments)}) {
    const std::string component = event.at("type") == "response.output_item.added"   ? "ResponseOutputItemAddedEvent"
                                  : event.at("type") == "response.output_item.done"  ? "ResponseOutputItemDoneEvent"
                                  : event.at("type") == "response.function_call_arguments.done"
                                      ? "ResponseFunctionCallArgumentsDoneEvent"
                                      : "ResponseFunctionCallArgumentsDeltaEvent";
    EXPECT_EQ(testing::openAPIViolations(event, component), std::vector<std::string>{}) << event;
  }
  for (std::size_t cut = 1; cut < kArguments.size(); ++cut) {
    SCOPED_TRACE(kArguments.substr(0, cut) + " | " + kArguments.substr(cut));
    const std::string prompt = "cut " + std::to_string(cut);
    server.on("POST", "/v1/responses",
              testing::eventStream({call.added().dump(), call.delta(kArguments.substr(0, cut)).dump(),
                                    call.delta(kArguments.substr(cut)).dump(), call.done(kArguments).dump(),
                                    call.itemDone(kArguments).dump(), testing::completedEvent("cost-" + prompt)}));
    const auto parts = readAll(prompt);
    const OpenAI::Responses::FunctionCall head{"call_1", "plan_trip", kArguments.substr(0, cut)};
    const OpenAI::Responses::FunctionCall whole{"call_1", "plan_trip", kArguments};
    std::vector<AnswerPart> expected{AnswerPart::callStarted({"call_1", "plan_trip", ""}),
                                     AnswerPart::argumentsDelta(head, head.arguments)};
    std::vector<AnswerPart> later{AnswerPart::argumentsDelta(whole, kArguments.substr(cut))};
    for (const std::string day : {"mon", "tue"}) {
      const bool inHead = cut > kArguments.find('"' + day + '"') + day.size() + 1;  // its closing quote sent
      (inHead ? expected : later).push_back(AnswerPart::listItem(inHead ? head : whole, "days", day));
    }
    expected.insert(expected.end(), later.begin(), later.end());
    expected.push_back(AnswerPart::callArguments(whole));
    EXPECT_EQ(parts, expected);
    ASSERT_EQ(parts.back().kind(), Kind::callArguments);
    EXPECT_EQ(parts.back().call().decodedArguments<Trip>(), kTrip);
  }
  EXPECT_EQ(provider->costTokens().size(), kArguments.size() - 1);
}

// One character at a time, the arguments come the moment the closing brace arrives, though the server
// sends more (white space) after it.
TEST_F(FunctionCallStreams, TheArgumentsComeTheMomentTheirJSONHasClosed) {
  const CallEvents call{"fc_1", "call_1", "plan_trip"};
  std::vector<std::string> events{call.added().dump()};
  const std::string sent = kArguments + "\n";
  for (const char c : sent) events.push_back(call.delta(std::string(1, c)).dump());
  events.push_back(call.itemDone(sent).dump());
  events.push_back(testing::completedEvent("cost-1"));
  server.on("POST", "/v1/responses", testing::eventStream(events));
  const auto parts = readAll("one by one");
  ASSERT_EQ(parts.size(), 1 + sent.size() + 2 + 1);  // the two days come as list items too
  const auto& arguments = parts[kArguments.size() + 3];  // right after the delta of the closing brace
  ASSERT_EQ(arguments.kind(), Kind::callArguments);
  EXPECT_EQ(arguments.call().arguments, kArguments);
  EXPECT_EQ(parts.back().kind(), Kind::argumentsDelta);
  EXPECT_EQ(parts.back().delta(), "\n");
}

// Text and calls of one answer interleave and keep their order; every call is delivered once, also one
// whose arguments never close (an empty text, delivered with its item's done event).
TEST_F(FunctionCallStreams, TextAndSeveralCallsKeepTheirOrder) {
  const CallEvents first{"fc_1", "call_1", "plan_trip", 1};
  const CallEvents second{"fc_2", "call_2", "ping", 2};
  server.on("POST", "/v1/responses",
            testing::eventStream({testing::deltaEvent("Let me check. "), first.added().dump(),
                                  second.added().dump(), first.delta(kArguments.substr(0, 9)).dump(),
                                  testing::deltaEvent("Still here. "), first.delta(kArguments.substr(9)).dump(),
                                  second.itemDone("").dump(), first.itemDone(kArguments).dump(),
                                  testing::deltaEvent("Done."), testing::completedEvent("cost-1")}));
  std::vector<std::string> seen;
  for (const auto& part : readAll("interleaved")) {
    switch (part.kind()) {
      case Kind::text: seen.push_back("text " + part.text()); break;
      case Kind::callStarted: seen.push_back("start " + part.call().name); break;
      case Kind::argumentsDelta: seen.push_back("delta " + part.call().name); break;
      case Kind::callArguments: seen.push_back("arguments " + part.call().name + " " + part.call().arguments); break;
      case Kind::listItem: seen.push_back("item " + part.call().name + " " + part.item().dump()); break;
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"text Let me check. ", "start plan_trip", "start ping", "delta plan_trip",
                                            "text Still here. ", "delta plan_trip", R"(item plan_trip "mon")",
                                            R"(item plan_trip "tue")", "arguments plan_trip " + kArguments,
                                            "arguments ping ", "text Done."}));
  EXPECT_EQ(provider->costTokens(), std::vector<std::string>{"cost-1"});
}

// The elements of every list one level inside the arguments' object come as they complete, each with
// the delta that completes it wherever the text is cut: a brace or bracket inside a string counts for
// nothing, a list inside an element is part of it, and a list deeper in the arguments or an arguments'
// list at the top gives no elements. In the table an "@" follows the character that completes an
// element (for a number, true or null the delimiter after it); it is not sent.
TEST_F(FunctionCallStreams, ListItemsArriveWithTheDeltaThatCompletesThemAtEveryCut) {
  struct Case {
    const char* name;
    std::string marked;
    std::vector<std::pair<std::string, json>> items;  // key and element, in order
  };
  const std::vector<Case> cases{
      {"objects with strings holding braces and a list inside",
       R"({"stops":[{"city":"Oslo ]}","tags":["a]","b"]}@,{"city":"Lima {"}@],"n":1})",
       {{"stops", json::parse(R"({"city":"Oslo ]}","tags":["a]","b"]})")}, {"stops", json::parse(R"({"city":"Lima {"})")}}},
      {"two lists of scalars, a list deeper and an escaped quote",
       R"({"days":["mon \"1\""@,3,@true,@null,@-2.5]@,"note":{"inner":[1,2]},"more":[ "x"@ ]})",
       {{"days", "mon \"1\""}, {"days", 3}, {"days", true}, {"days", nullptr}, {"days", -2.5}, {"more", "x"}}},
      {"a list at the top", R"([{"a":1},2])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string arguments;
    std::vector<std::size_t> completedAt;  // how much of the text completes each element
    for (const char ch : c.marked) {
      if (ch == '@') {
        completedAt.push_back(arguments.size());
      } else {
        arguments += ch;
      }
    }
    ASSERT_EQ(completedAt.size(), c.items.size());
    const CallEvents call{"fc_1", "call_1", "plan_trip"};
    for (std::size_t cut = 1; cut < arguments.size(); ++cut) {
      SCOPED_TRACE(arguments.substr(0, cut) + " | " + arguments.substr(cut));
      server.on("POST", "/v1/responses",
                testing::eventStream({call.added().dump(), call.delta(arguments.substr(0, cut)).dump(),
                                      call.delta(arguments.substr(cut)).dump(), call.itemDone(arguments).dump(),
                                      testing::completedEvent("cost")}));
      std::vector<std::pair<std::string, json>> items;
      for (const auto& part : readAll(std::string(c.name) + " " + std::to_string(cut))) {
        if (part.kind() != Kind::listItem) continue;
        ASSERT_LT(items.size(), completedAt.size());
        // The arguments so far are those of the delta that completed the element.
        EXPECT_EQ(part.call().arguments, completedAt[items.size()] <= cut ? arguments.substr(0, cut) : arguments);
        items.emplace_back(part.listKey(), part.item());
      }
      EXPECT_EQ(items, c.items);
    }
  }
}

// Two calls' arguments of some 12 KB each, written in small deltas that alternate between them: every
// part keeps the arguments it was made with, as read and after the stream has ended, while its call's
// arguments grow on; and the parts share their call's buffer rather than each holding a copy.
TEST_F(FunctionCallStreams, EachPartKeepsTheArgumentsItWasMadeWithWhileTheCallGrowsOn) {
  const CallEvents calls[]{{"fc_1", "call_1", "plan_trip", 0}, {"fc_2", "call_2", "plan_trip", 1}};
  std::string whole[2];
  for (int n = 0; n < 2; ++n) {
    json days = json::array();
    for (int day = 0; day < 1000; ++day) days.push_back("day " + std::to_string(n) + "." + std::to_string(day));
    whole[n] = json{{"city", n == 0 ? "Oslo" : "Lima"}, {"days", days}}.dump();
  }
  std::vector<std::string> events{calls[0].added().dump(), calls[1].added().dump()};
  std::map<std::string, std::vector<std::size_t>> prefixes;  // the arguments' length at each delta, by call id
  for (std::size_t at = 0; at < std::max(whole[0].size(), whole[1].size()); at += 5) {
    for (int n = 0; n < 2; ++n) {
      if (at >= whole[n].size()) continue;
      events.push_back(calls[n].delta(whole[n].substr(at, 5)).dump());
      prefixes[calls[n].callID].push_back(std::min(at + 5, whole[n].size()));
    }
  }
  for (int n = 0; n < 2; ++n) events.push_back(calls[n].itemDone(whole[n]).dump());
  events.push_back(testing::completedEvent("cost-long"));
  server.on("POST", "/v1/responses", testing::eventStream(events));

  std::vector<std::pair<AnswerPart, std::string>> kept;  // each part with its arguments as read
  for (auto& part : streamAnswerParts(request("long"), provider)) {
    if (part.kind() != Kind::text) kept.emplace_back(part, part.call().arguments.str());
  }
  std::map<std::string, std::size_t> deltas;
  std::map<std::string, std::set<const char*>> buffers;
  std::size_t items = 0;
  for (const auto& [part, asRead] : kept) {
    const auto& call = part.call();
    const std::string& all = whole[call.callID == "call_1" ? 0 : 1];
    EXPECT_EQ(call.arguments, asRead);
    buffers[call.callID].insert(call.arguments.data());
    if (part.kind() == Kind::argumentsDelta) {
      const auto& expected = prefixes[call.callID];
      ASSERT_LT(deltas[call.callID], expected.size());
      EXPECT_EQ(call.arguments, all.substr(0, expected[deltas[call.callID]++]));
    } else if (part.kind() == Kind::callArguments) {
      EXPECT_EQ(call.arguments, all);
    } else if (part.kind() == Kind::listItem) {
      ++items;
    }
  }
  EXPECT_EQ(items, 2000U);
  for (const auto& [id, expected] : prefixes) {
    EXPECT_EQ(deltas[id], expected.size()) << id;
    // Some 3,500 parts of each call; a buffer each would be one copy of the arguments per part.
    EXPECT_LT(buffers[id].size(), 20U) << id;
  }
}

// Cancelling or dropping the stream stops its request.
TEST_F(FunctionCallStreams, CancellingOrDroppingTheStreamStopsTheRequest) {
  const CallEvents call{"fc_1", "call_1", "plan_trip"};
  server.on("POST", "/v1/responses", testing::endlessEventStream({call.added().dump()}));
  std::size_t stopped = 0;
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "cancelled");
    auto parts = streamAnswerParts(request("endless"), provider);
    ASSERT_EQ(parts.next(), AnswerPart::callStarted({"call_1", "plan_trip", ""}));
    if (drop) {
      AsyncThrowingStream<AnswerPart> gone(std::move(parts));
    } else {
      parts.cancel();
    }
    EXPECT_TRUE(server.waitForAbandonedReplies(++stopped)) << "the request still runs";
  }
}

}  // namespace
}  // namespace velmora::LLM
