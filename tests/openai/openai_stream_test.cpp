/*
 * Runs the text streaming calls of OpenAI against a local HTTP server and checks what goes out and
 * what comes back. A test registers a reply of server-sent events, starts a stream, reads it by
 * pulling or by pushing, and compares the text elements, the final error and the parsed items. The
 * fixture supplies the server, the provider and the client under test. The provider's own records
 * and the statics OpenAI::costToken and OpenAI::usage show what was accounted. Prompts mostly
 * differ between cases, because a request identical to one still streaming is refused.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/counting_provider.hpp"
#include "testing/local_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "testing/sse_events.hpp"
#include "testing/stream_reading.hpp"
#include "testing/streaming_openai.hpp"
#include "testing/time_budget.hpp"
#include "velmora/json/event_driven_parser.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/openai/openai_error.hpp"
#include "velmora/openai/url_error.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/rest/responses_response.hpp"
#include "velmora/streaming/streaming_task_cache.hpp"
#include "velmora/support/base64.hpp"

namespace velmora::LLM {
// Result types of the tests' own (outside the anonymous namespace: from_json must have linkage).
namespace openai_stream_test_records {

struct Animal {
  std::string name;
  friend bool operator==(const Animal&, const Animal&) = default;
};
// `at` throws on a missing key, so an item without a name becomes an error rather than an Animal
// with an empty name.
void from_json(const nlohmann::json& json, Animal& animal) { animal.name = json.at("name").get<std::string>(); }

// Result type of the structured streams. Its static functions feed the request: the name and the
// schema go into text.format, and the default instructions are sent when the caller passes nullopt
// for them.
struct Zoo {
  std::vector<Animal> animals;
  static std::string schemaName() { return "zoo"; }
  static std::string defaultInstructions() { return "List animals."; }
  // Describes an object whose required key "animals" holds an array of objects with the required
  // key "name". The first test dumps this same schema into its expected bodies, so a change here
  // alters both sides of that comparison.
  static Schema schema() {
    using PropertyType = Schema::PropertyType;
    const Schema animal(PropertyType::object(std::map<std::string, Schema>{{"name", Schema(PropertyType::string())}},
                                             std::vector<std::string>{"name"}, Schema::degenerateFalse()));
    return Schema(PropertyType::object(std::map<std::string, Schema>{{"animals", Schema(PropertyType::array(animal))}},
                                       std::vector<std::string>{"animals"}, Schema::degenerateFalse()));
  }
};
// The nested get finds the from_json of Animal by argument-dependent lookup, which is why both
// functions live in the namespace of their types.
void from_json(const nlohmann::json& json, Zoo& zoo) { zoo.animals = json.at("animals").get<std::vector<Animal>>(); }

}  // namespace openai_stream_test_records

namespace {

using namespace std::chrono_literals;
using namespace openai_stream_test_records;
using nlohmann::json;
using testing::CountingProvider;
using testing::deltaEvent;
using testing::completedEvent;
using testing::Reading;
using Usage = OpenAI::Responses::Response::Usage;
using Parser = EventDrivenParser<Animal>;

const std::string path = "/v1/responses";
const Bytes png{0x89, 'P', 'N', 'G'};
// Has to equal the usage that completedEvent puts into its event, since OpenAI::usage is compared
// with it after a recorded stream.
const Usage usageOfCompletedEvent{1, {0}, 2, {0}, 3};

using TextStreams = testing::StreamingOpenAITest;

// Bodies are compared as exact text. That works because nlohmann::json writes object keys in
// sorted order: "text" follows "stream", so the format can be appended at the end of a structured
// body.
TEST_F(TextStreams, EachOperationSendsItsRequest) {
  struct Case {
    const char* name;
    std::function<RequestStream<std::string>(const OpenAI&)> call;
    // A null body means that the next entry of structuredBodies is expected, so the cases with
    // nullptr and that list must keep the same order.
    const char* body;
  };
  const std::string zooFormat =
      R"("text":{"format":{"name":"zoo","schema":)" + json(Zoo::schema()).dump() + R"(,"strict":true,"type":"json_schema"}})";
  // Pairs of cases pin down absent against empty: empty instructions are still sent as "", and an
  // empty image list leaves the input a plain string, just as no list does.
  const std::vector<Case> cases = {
      {"text", [](const OpenAI& o) { return o.stream("Hi", "Be brief.", std::nullopt); },
       R"({"exclude":["instructions"],"input":"Hi","instructions":"Be brief.","model":"gpt-4.1-nano","stream":true})"},
      {"text with empty instructions and an empty image list",
       [](const OpenAI& o) { return o.stream("Hi", "", std::vector<Bytes>{}); },
       R"({"exclude":["instructions"],"input":"Hi","instructions":"","model":"gpt-4.1-nano","stream":true})"},
      {"structured, without instructions",
       [](const OpenAI& o) { return o.stream<Zoo>("Animals?", std::nullopt, std::nullopt); }, nullptr},
      {"structured with a parser and instructions",
       [](const OpenAI& o) {
         // The explicit "Three." takes the place of Zoo's default instructions, which the case
         // before this one expects in the body.
         return o.stream<Zoo>("Animals?", std::make_shared<Parser>("animals", nullptr), "Three.", std::nullopt);
       },
       nullptr},
      {"stored template with an image",
       [](const OpenAI& o) {
         // The expected body holds neither the string "not sent" nor a model or a text format. The
         // image alone makes up the input, as one user message with a base64 data URL.
         return o.stream<Zoo>("pmpt_1", "2", {{"kind", "birds"}}, std::make_shared<Parser>("animals", nullptr),
                              "not sent", std::vector<Bytes>{png});
       },
       nullptr},
      {"stored template without images",
       [](const OpenAI& o) {
         // Animal is named here because a bare nullptr gives the compiler no parser type to deduce
         // it from. Empty variables and an empty input are still written, as {} and [].
         return o.stream<Zoo, Animal>("pmpt_1", "2", {}, nullptr, std::nullopt, std::nullopt);
       },
       R"({"exclude":["instructions"],"input":[],"prompt":{"id":"pmpt_1","variables":{},"version":"2"},"stream":true})"},
  };
  // Three entries for the three cases with a null body, in their order: default instructions,
  // explicit instructions, stored template with an image.
  const std::vector<std::string> structuredBodies = {
      R"({"exclude":["instructions"],"input":"Animals?","instructions":"List animals.","model":"gpt-4.1-nano","stream":true,)" +
          zooFormat + "}",
      R"({"exclude":["instructions"],"input":"Animals?","instructions":"Three.","model":"gpt-4.1-nano","stream":true,)" +
          zooFormat + "}",
      R"({"exclude":["instructions"],"input":[{"content":[{"detail":"low","image_url":"data:image/png;base64,)" +
          base64Encode(png) +
          R"(","type":"input_image"}],"role":"user"}],"prompt":{"id":"pmpt_1","variables":{"kind":"birds"},"version":"2"},"stream":true})",
  };
  server.on("POST", path, testing::eventStream({deltaEvent("ok"), completedEvent("ct")}));
  std::size_t structured = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto before = server.requestCount();
    const auto text = testing::readAll<std::string>(test.call(openAI), Reading::pull);
    EXPECT_EQ(testing::messageOf(text.error), "");
    EXPECT_EQ(text.elements, std::vector<std::string>{"ok"});
    const auto requests = server.requests();
    // Fatal on a mismatch, because the lines below read the last request and would otherwise look
    // at that of another case, or at none.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().header("Authorization"), "Bearer sk-test");
    // The index advances just for cases without a body of their own; `at` throws if there are more
    // of those than entries in structuredBodies.
    EXPECT_EQ(requests.back().body, test.body ? std::string(test.body) : structuredBodies.at(structured++));
  }
  // Each call asks the provider for its authorization once, so six cases make six requests for it.
  EXPECT_EQ(provider->authorizationRequests(), static_cast<int>(cases.size()));

  // A value with a model sends it, a known one or any other by its name, except for the stored
  // template, which has its own.
  for (const auto& model : {OpenAI::ModelName(OpenAI::Model::gpt4o), OpenAI::ModelName("gpt-5-mini")}) {
    SCOPED_TRACE(std::string(model.name()));
    const OpenAI withModel(model, provider);
    testing::readAll<std::string>(withModel.stream("Hi", "", std::nullopt), Reading::pull);
    testing::readAll<std::string>(withModel.stream<Zoo>("Animals?", std::nullopt, std::nullopt), Reading::pull);
    // This request is the same in both rounds of the loop. It is accepted again because the
    // earlier one was read to its end and is no longer streaming.
    testing::readAll<std::string>(withModel.stream<Zoo, Animal>("pmpt_1", "2", {}, nullptr, std::nullopt, std::nullopt),
                                  Reading::pull);
    const auto requests = server.requests();
    // Guards the unsigned subtraction below: with fewer than three requests, size() - 3 would wrap
    // around to a huge index.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[requests.size() - 3].json().at("model"), model.name());
    EXPECT_EQ(requests[requests.size() - 2].json().at("model"), model.name());
    EXPECT_FALSE(requests.back().json().contains("model"));
  }
}

TEST_F(TextStreams, TheParserGetsEveryItemWhetherTheStreamIsPulledOrPushed) {
  // {"animals":[{"name":"cat"},{"name":"dog"}]}, cut inside keys and values.
  const std::vector<std::string> deltas = {R"({"animals":[{"na)", R"(me":"cat")", R"(},{"name")", R"(:"dog"})", "]}"};
  // Each delta becomes one event. "cat" is complete as a string after the second, but its object
  // closes in the third; "dog" closes in the fourth, and the fifth ends the document.
  std::vector<std::string> events;
  for (const auto& delta : deltas) events.push_back(deltaEvent(delta));
  events.push_back(completedEvent("ct"));
  server.on("POST", path, testing::eventStream(events));

  for (const auto reading : {Reading::pull, Reading::push}) {
    SCOPED_TRACE(testing::nameOf(reading));
    std::mutex mutex;
    std::vector<std::string> items;
    // A fresh parser for each reading, since the callback refers to this round's items and mutex.
    // The lock is there because items may be delivered on another thread than the one reading the
    // text.
    auto parser = std::make_shared<Parser>("animals", [&](Animal animal) {
      std::lock_guard lock(mutex);
      items.push_back(animal.name);
    });
    const auto text = testing::readAll<std::string>(
        openAI.stream<Zoo>(std::string("Two animals, ") + testing::nameOf(reading), parser, std::nullopt, std::nullopt),
        reading);
    EXPECT_EQ(testing::messageOf(text.error), "");
    // The caller sees the raw pieces as they were sent, neither joined nor cut at item borders;
    // the parser works beside the text and takes nothing away from it.
    EXPECT_EQ(text.elements, deltas);
    std::lock_guard lock(mutex);
    EXPECT_EQ(items, (std::vector<std::string>{"cat", "dog"}));
  }
  // The structured stream reports no cost token and writes no statics.
  EXPECT_TRUE(provider->costTokens().empty());
  EXPECT_EQ(OpenAI::costToken.load(), std::nullopt);
  EXPECT_EQ(OpenAI::usage.load(), std::nullopt);
}

// A delta whose JSON text holds bytes that are not UTF-8 still arrives, each bad sequence read as
// U+FFFD: in the text stream and in the items of the structured stream's parser.
TEST_F(TextStreams, BytesThatAreNotUTF8ArriveAsReplacementCharacters) {
  // withBytes puts the pattern's bytes where the "@" stands, so "Hi @!" has to arrive as "Hi ",
  // the repaired text and "!".
  for (const auto& pattern : testing::badUTF8Patterns()) {
    SCOPED_TRACE(pattern.name);
    server.on("POST", path,
              testing::eventStream({testing::withBytes(deltaEvent("Hi @!"), pattern.bytes), completedEvent("ct")}));
    const auto text = testing::readAll<std::string>(
        openAI.stream(std::string("bad bytes: ") + pattern.name, "", std::nullopt), Reading::pull);
    EXPECT_EQ(testing::messageOf(text.error), "");
    EXPECT_EQ(text.elements, std::vector<std::string>{"Hi " + pattern.repaired + "!"});

    // Replaces the reply registered above for the same path. The bytes now sit inside a JSON
    // string that is itself carried in the JSON of the event, so the repaired text must survive a
    // second parse to reach the item.
    server.on("POST", path,
              testing::eventStream({testing::withBytes(deltaEvent(R"({"animals":[{"name":"c@t"}]})"), pattern.bytes),
                                    completedEvent("ct")}));
    std::mutex mutex;
    std::vector<std::string> items;
    auto parser = std::make_shared<Parser>("animals", [&](Animal animal) {
      std::lock_guard lock(mutex);
      items.push_back(animal.name);
    });
    const auto structured = testing::readAll<std::string>(
        openAI.stream<Zoo>(std::string("bad bytes in items: ") + pattern.name, parser, std::nullopt, std::nullopt),
        Reading::pull);
    EXPECT_EQ(testing::messageOf(structured.error), "");
    std::lock_guard lock(mutex);
    EXPECT_EQ(items, std::vector<std::string>{"c" + pattern.repaired + "t"});
  }
}

// Fixes the order of the two callbacks: the delta whose text closes an item is delivered before
// that item. The second delta, "}", completes cat, so "delta }" comes ahead of "item cat".
TEST_F(TextStreams, ADeltaThatClosesAnItemReachesTheCallerFirst) {
  const std::vector<std::string> deltas = {R"({"animals":[{"name":"cat")", "}", R"(,{"name":"dog"}]})"};
  std::vector<std::string> events;
  for (const auto& delta : deltas) events.push_back(deltaEvent(delta));
  events.push_back(completedEvent("ct"));
  server.on("POST", path, testing::eventStream(events));

  std::mutex mutex;
  std::vector<std::string> seen;
  // Both callbacks write into one list under one lock, which turns their calls into a single
  // sequence that can be compared.
  const auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(what));
  };
  auto parser = std::make_shared<Parser>("animals", [&](Animal animal) { note("item " + animal.name); });
  std::promise<std::exception_ptr> ended;
  // Declared after everything its callbacks refer to, so it is destroyed before them when the test
  // returns early.
  auto subscription = openAI.stream<Zoo>("Order", parser, std::nullopt, std::nullopt)
                          .subscribe([&](std::string delta) { note("delta " + delta); },
                                     [&](std::exception_ptr error) { ended.set_value(error); });
  auto end = ended.get_future();
  // A bounded wait makes a stream that doesn't end a failure instead of a hang. The list is
  // compared after the end has been reported, when no more notes are expected.
  ASSERT_EQ(end.wait_for(testing::budget(10s)), std::future_status::ready);
  EXPECT_EQ(end.get(), nullptr);
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"delta " + deltas[0], "delta " + deltas[1], "item cat",
                                            "delta " + deltas[2], "item dog"}));
}

// With a token, it goes to the provider and into the static. Without one, the static keeps its
// value and a debug line is logged. A refusal by the provider becomes the stream's error, but both
// deltas have been delivered by then and the token and the usage are still stored.
TEST_F(TextStreams, TheStoredTemplateStreamRecordsTheCompletedResponse) {
  struct Case {
    const char* name;
    std::optional<std::string> costToken;
    bool refuse;
    std::vector<std::string> costTokensSubmitted;
    std::optional<std::string> costTokenAfter;
    std::size_t debugWarnings;
    std::string ending;  // the stream's error message, "" for a normal end
  };
  const std::vector<Case> cases = {
      {"with a cost token", "ct-1", false, {"ct-1"}, "ct-1", 0, ""},
      {"without a cost token", std::nullopt, false, {}, "earlier", 1, ""},
      {"refused by the provider", "ct-2", true, {"ct-2"}, "ct-2", 0, "no accounting today"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    server.on("POST", path, testing::eventStream({deltaEvent("Hel"), deltaEvent("lo"), completedEvent(test.costToken)}));
    // A new provider for each case starts with an empty list of cost tokens; the client below is
    // built with it so that its calls are counted there.
    provider = std::make_shared<CountingProvider>();
    if (test.refuse) provider->refuseCostTokensWith("no accounting today");
    // The seed "earlier" tells a static left alone from one that was cleared. Resetting the usage
    // keeps the value of the previous case from satisfying the check below.
    OpenAI::costToken.store("earlier");
    OpenAI::usage.store(std::nullopt);
    testing::LogCapture capture;
    const OpenAI value(std::nullopt, provider);
    const auto text = testing::readAll<std::string>(
        value.stream<Zoo, Animal>("pmpt_" + std::string(test.name), "1", {}, nullptr, std::nullopt, std::nullopt),
        Reading::pull);
    EXPECT_EQ(text.elements, (std::vector<std::string>{"Hel", "lo"}));
    EXPECT_EQ(testing::messageOf(text.error), test.ending);
    EXPECT_EQ(provider->costTokens(), test.costTokensSubmitted);
    EXPECT_EQ(OpenAI::costToken.load(), test.costTokenAfter);
    EXPECT_EQ(OpenAI::usage.load(), usageOfCompletedEvent);
    // Builds as many debug levels as warnings are expected, so zero gives an empty list. This
    // checks the number of lines and their level at once.
    EXPECT_EQ(capture.levelsOf("Warning! No cost token received in response."),
              std::vector<spdlog::level::level_enum>(test.debugWarnings, spdlog::level::debug));
    EXPECT_TRUE(capture.messages("Assert").empty());
  }
}

// The completed response ends the answer: what the server sends after it is read off with one debug
// line, and neither delivered nor accounted.
TEST_F(TextStreams, NothingAfterTheCompletedResponseIsDeliveredOrAccounted) {
  // Everything behind the first completed event would show if it were handled: "lo" in the text,
  // "ct-2" in the accounting, "too late" as the error.
  server.on("POST", path,
            testing::eventStream({deltaEvent("Hel"), completedEvent("ct-1"), deltaEvent("lo"), completedEvent("ct-2"),
                                  testing::errorEvent("server_error", "too late")}));
  testing::LogCapture capture;
  const auto text = testing::readAll<std::string>(
      openAI.stream<Zoo, Animal>("pmpt_after_the_end", "1", {}, nullptr, std::nullopt, std::nullopt), Reading::pull);
  EXPECT_EQ(testing::messageOf(text.error), "");
  EXPECT_EQ(text.elements, std::vector<std::string>{"Hel"});
  EXPECT_EQ(provider->costTokens(), std::vector<std::string>{"ct-1"});
  EXPECT_EQ(OpenAI::costToken.load(), "ct-1");
  // Three events follow the completed response, yet a single line is expected for all of them.
  EXPECT_EQ(capture.levelsOf("The stream went on after response.completed: what follows is read off and ignored"),
            std::vector<spdlog::level::level_enum>{spdlog::level::debug});
}

TEST_F(TextStreams, TheTextStreamLeavesTheStaticsAndTheCostTokenAlone) {
  server.on("POST", path, testing::eventStream({deltaEvent("Hi"), completedEvent("ct")}));
  // A value set beforehand shows that the stream neither overwrites nor clears the static.
  OpenAI::costToken.store("earlier");
  const auto text = testing::readAll<std::string>(openAI.stream("Hi", "", std::nullopt), Reading::pull);
  EXPECT_EQ(text.elements, std::vector<std::string>{"Hi"});
  EXPECT_EQ(OpenAI::costToken.load(), "earlier");
  EXPECT_EQ(OpenAI::usage.load(), std::nullopt);
  EXPECT_TRUE(provider->costTokens().empty());
}

TEST_F(TextStreams, TheCredentialErrorIsThrownByTheCallAndNothingIsSent) {
  provider->refuseWith("no credential today");
  // The streams are not read here: the exception has to come out of the call itself, before there
  // is a stream to return.
  const std::vector<std::function<void()>> calls = {
      [&] { openAI.stream("Hi", "", std::nullopt); },
      [&] { openAI.stream<Zoo>("Hi", std::nullopt, std::nullopt); },
      [&] { openAI.stream<Zoo>("Hi", std::make_shared<Parser>("animals", nullptr), std::nullopt, std::nullopt); },
      [&] { openAI.stream<Zoo, Animal>("pmpt_1", "1", {}, nullptr, std::nullopt, std::nullopt); },
  };
  for (const auto& call : calls) EXPECT_THROW(call(), testing::HostError);
  // One request for a credential per call, so this number goes with the length of the list above.
  EXPECT_EQ(provider->authorizationRequests(), 4);
  EXPECT_EQ(server.requestCount(), 0u);
}

// These errors arrive as the end of the stream rather than out of the call, and the text received
// before them stays delivered: "Hel" is kept when an error event or a lost connection follows.
TEST_F(TextStreams, EveryLaterFailureEndsTheStreamAfterWhatCameBefore) {
  struct Case {
    const char* name;
    testing::Reply reply;
    std::vector<std::string> text;
    std::function<bool(const std::exception_ptr&)> ending;
  };
  const std::vector<Case> cases = {
      {"status 401", testing::Reply::json(401, R"({"error":{"message":"no","code":"invalid_api_key"}})"), {},
       [](const std::exception_ptr& e) { return testing::endedWith(e, URLError::rejectedReply(401, "no")); }},
      {"an error event", testing::eventStream({deltaEvent("Hel"), testing::errorEvent("server_error", "boom")}), {"Hel"},
       [](const std::exception_ptr& e) { return testing::endedWith(e, OpenAIError::error("server_error", "boom")); }},
      {"a lost connection",
       testing::Reply(200).contentType("text/event-stream").chunk(testing::sseBody({deltaEvent("Hel")})).closeConnection(),
       {"Hel"},
       [](const std::exception_ptr& e) {
         // A null error, meaning a normal end, skips the rethrow and returns false, as does an
         // exception of another type. Just a URLError with the right code passes.
         try {
           if (e) std::rethrow_exception(e);
         } catch (const URLError& error) {
           return error.code() == URLError::Code::networkConnectionLost;
         } catch (...) {
         }
         return false;
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    server.on("POST", path, test.reply);
    const auto text =
        testing::readAll<std::string>(openAI.stream(std::string("failing: ") + test.name, "", std::nullopt), Reading::pull);
    EXPECT_EQ(text.elements, test.text);
    EXPECT_TRUE(test.ending(text.error)) << testing::messageOf(text.error);
  }
}

TEST_F(TextStreams, AnIdenticalRequestStillStreamingEndsTheSecondStream) {
  server.on("POST", path, testing::endlessEventStream({deltaEvent("first")}));
  auto first = openAI.stream("twice", "", std::nullopt);
  // Waiting for the first element makes sure that the request is running when its twin is started.
  ASSERT_EQ(first.next(), "first");
  const auto second = testing::readAll<std::string>(openAI.stream("twice", "", std::nullopt), Reading::pull);
  EXPECT_TRUE(testing::endedWith(second.error, OpenAIError::duplicateRequest())) << testing::messageOf(second.error);
  // The second stream was refused before anything was sent: the server has seen one request.
  EXPECT_EQ(server.requestCount(), 1u);
  // The server's reply has no end of its own, so the test has to stop the request.
  first.cancelRequest();
}

TEST_F(TextStreams, DroppingATextStreamLeavesTheRequestRunningAndCancelRequestStopsIt) {
  server.on("POST", path, testing::endlessEventStream({deltaEvent("first")}));
  {
    // Leaving this block destroys the stream while its request is still being answered.
    auto dropped = openAI.stream("dropped", "", std::nullopt);
    ASSERT_EQ(dropped.next(), "first");
  }
  // The request reads on: an identical one is still refused, and the server still has its reader.
  const auto refused = testing::readAll<std::string>(openAI.stream("dropped", "", std::nullopt), Reading::pull);
  EXPECT_TRUE(testing::endedWith(refused.error, OpenAIError::duplicateRequest()));
  // A check that nothing happens: for 300 ms the server must not notice a reader that has gone.
  EXPECT_FALSE(server.waitForAbandonedReplies(1, 300ms));

  for (const auto reading : {Reading::pull, Reading::push}) {
    SCOPED_TRACE(testing::nameOf(reading));
    const std::string prompt = std::string("cancelled, ") + testing::nameOf(reading);
    auto stream = openAI.stream(prompt, "", std::nullopt);
    std::promise<std::exception_ptr> pushedEnd;
    if (reading == Reading::pull) {
      ASSERT_EQ(stream.next(), "first");
      stream.cancelRequest();
      // After cancelRequest the pulled stream simply ends, whereas the pushed one below reports
      // URLError::Code::cancelled to its end callback.
      EXPECT_EQ(stream.next(), std::nullopt);
    } else {
      std::promise<void> first;
      // subscribe is called on the moved stream, but cancelRequest is then called on the same
      // object and still has to stop the request.
      const auto subscription = std::move(stream).subscribe(
          [&](std::string) { first.set_value(); }, [&](std::exception_ptr error) { pushedEnd.set_value(error); });
      // Cancels after the first element was pushed, so that the request is known to be under way.
      first.get_future().wait();
      stream.cancelRequest();
      auto end = pushedEnd.get_future();
      ASSERT_EQ(end.wait_for(testing::budget(10s)), std::future_status::ready);
      const auto error = end.get();
      try {
        if (error) std::rethrow_exception(error);
        // Reached when the error is null; the stream would then have ended as if the answer were
        // complete.
        ADD_FAILURE() << "ended normally";
      } catch (const URLError& e) {
        EXPECT_EQ(e.code(), URLError::Code::cancelled);
      }
    }
    // The request has gone from the task cache: the same one streams again at once.
    auto again = openAI.stream(prompt, "", std::nullopt);
    EXPECT_EQ(again.next(), "first");
    again.cancelRequest();
  }
  // The dropped one is stopped the way of every stream: through the task cache, with its request.
  OpenAI::Responses::Request dropped(Authorization::apiKey("sk-test"), OpenAI::Model::gpt41nano);
  dropped.stream = true;
  dropped.input = OpenAI::Responses::Input::string("dropped");
  dropped.instructions = "";
  dropped.exclude = std::vector{OpenAI::Responses::Request::Exclude::instructions};
  StreamingTaskCache::shared().cancelTask(StreamingTaskCache::key(dropped));
  // Five replies were cut off in all: in each of the two readings the cancelled stream and its
  // repetition, plus the dropped one. The refused stream doesn't count, since it sent no request.
  EXPECT_TRUE(server.waitForAbandonedReplies(5));
}

}  // namespace
}  // namespace velmora::LLM
