/*
 * Opens streamed requests against a local HTTP server with prepared replies and checks what the
 * reader gets: the elements, the error at the end, the cost tokens handed to the provider and the
 * lines logged. A test sets the reply first, then opens the stream and reads it by pulling or by
 * subscribing. The same kind of body is read as events, as text, as typed objects and as JSON
 * tokens. Running requests are kept in one process-wide cache keyed by the request, so a prompt
 * may be used again only once its earlier stream has let go of its entry, and endless streams have
 * to be cancelled.
 */
#include "velmora/streaming/streaming_driver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/counting_provider.hpp"
#include "testing/error_replies.hpp"
#include "testing/local_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/reference_files.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "testing/sse_events.hpp"
#include "testing/stream_reading.hpp"
#include "testing/time_budget.hpp"
#include "velmora/json/token_streaming_parser.hpp"
#include "velmora/openai/base_url.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/openai/openai_error.hpp"
#include "velmora/openai/url_error.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/support/http_limits.hpp"

namespace velmora::LLM {
namespace {

using namespace std::chrono_literals;
using testing::Delivered;
using testing::Reading;
using testing::completedEvent;
using testing::deltaEvent;
using testing::endedWith;
using testing::sseBody;
using Request = OpenAI::Responses::Request;
using StreamingResponses = OpenAI::StreamingResponses;
using StreamingEvent = StreamingResponses::StreamingEvent;

// Tests that loop over both readings often keep the same prompt, so the second round also needs
// the first to have left the task cache.
constexpr Reading readings[] = {Reading::pull, Reading::push};
const std::string path = "/v1/responses";

// This event and textDone are valid but give the reader no element; they are mixed into a body to
// show that they are passed over.
const std::string created = R"({"type":"response.created","response":{"id":"resp_1"}})";
const std::string textDone = R"({"type":"response.output_text.done","text":"Hello"})";

// Rethrowing is the way to look inside an exception_ptr. A null pointer, meaning a normal end,
// gives false, and a class derived from Error counts as a match.
template <typename Error>
bool endedWithType(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const Error&) {
    return true;
  } catch (...) {
  }
  return false;
}

// False for a normal end and for an exception of another type, so a true result proves both the
// type and the code.
bool endedWithCode(const std::exception_ptr& error, URLError::Code code) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const URLError& actual) {
    return actual.code() == code;
  } catch (...) {
  }
  return false;
}

// The element of the typed streams in these tests; the comparison lets whole vectors of points be
// checked at once.
struct Point {
  int x = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
// at() throws when "x" is missing, which is what makes an object such as {"y":3} no Point.
void from_json(const nlohmann::json& json, Point& point) { json.at("x").get_to(point.x); }

// The members are built in the order they are declared: baseURL takes its address from the running
// server, so server has to come first. On the way out baseURL goes before the server it points to.
class StreamingDriver : public ::testing::Test {
 protected:
  // A streamed request; each test streams prompts of its own, as the task cache is process-wide.
  static Request request(const std::string& prompt, Authorization authorization = Authorization::apiKey("sk-test")) {
    Request streamed(std::move(authorization), OpenAI::Model::gpt41nano);
    streamed.stream = true;
    streamed.input = OpenAI::Responses::Input::string(prompt);
    return streamed;
  }

  // The text stream of `request`, as a host builds it.
  AsyncThrowingStream<std::string> textOf(const Request& request) {
    // The request is opened before the conversion starts, so a failed opening is thrown out of
    // textOf itself and does not come as the end of the text stream.
    return StreamingResponses::convertEventStreamToStringStream(StreamingResponses::submitStreamingRequest(request),
                                                                provider);
  }

  testing::LocalServer server;
  testing::ScopedOpenAIBaseURL baseURL{server.baseURL()};
  // Tests that count cost tokens put a new provider here for each round, so that the counts start
  // from nothing.
  std::shared_ptr<testing::CountingProvider> provider = std::make_shared<testing::CountingProvider>();
};

// No separator is added: the deltas are pieces of one text, and their own spaces are part of them.
std::string joined(const std::vector<std::string>& texts) {
  std::string text;
  for (const auto& part : texts) text += part;
  return text;
}

TEST_F(StreamingDriver, EventsArriveInOrderWhetherPulledOrPushed) {
  server.on("POST", path,
            testing::Reply(200)
                .contentType("text/event-stream")
                .body(sseBody({created, deltaEvent("Hel"), deltaEvent("lo"), textDone, completedEvent("ct")})));
  for (const auto reading : readings) {
    SCOPED_TRACE(testing::nameOf(reading));
    const auto events = testing::readAll(StreamingResponses::submitStreamingRequest(request("events")), reading);
    EXPECT_EQ(testing::messageOf(events.error), "");
    // Five events are sent, but response.created and response.output_text.done are not delivered,
    // which leaves the two deltas and the completed response.
    ASSERT_EQ(events.elements.size(), 3u);
    EXPECT_EQ(events.elements[0].delta().delta, "Hel");
    EXPECT_EQ(events.elements[1].delta().delta, "lo");
    EXPECT_EQ(events.elements[2].completed().response.costToken, "ct");
  }
}

// Each row gives a reply and all that has to follow from it: the text, the cost tokens, the number
// of logged assertions and the ending. Text that came before an error is expected as well, since
// an error does not take back what was delivered.
TEST_F(StreamingDriver, TheTextStreamEndsAsTheBodyDoes) {
  struct Case {
    const char* name;
    testing::Reply reply;
    bool refuseCostToken;
    std::vector<std::string> text;
    // What the provider was handed, which includes a token it then refused.
    std::vector<std::string> costTokens;
    int assertions;  // "Warning! No cost token received in response."
    // A predicate and not an error value, because some rows compare the whole error and others
    // just its type, code or message.
    std::function<bool(const std::exception_ptr&)> ending;
  };
  const auto normally = [](const std::exception_ptr& error) { return error == nullptr; };
  const auto events = [](std::vector<std::string> list) {
    return testing::eventStream(list);
  };
  const std::vector<Case> cases = {
      {"complete, with a cost token", events({deltaEvent("Hel"), deltaEvent("lo"), completedEvent("ct")}), false, {"Hel", "lo"},
       {"ct"}, 0, normally},
      {"complete, without a cost token", events({deltaEvent("Hel"), deltaEvent("lo"), completedEvent(std::nullopt)}), false,
       {"Hel", "lo"}, {}, 1, normally},
      // A body that ends before the answer does is a cut answer: what came stays, then the error.
      {"no completed event", events({deltaEvent("Hel"), deltaEvent("lo")}), false, {"Hel", "lo"}, {}, 0,
       [](const std::exception_ptr& error) {
         // The code alone would also fit a dropped connection, so the message is checked too.
         return endedWithCode(error, URLError::Code::networkConnectionLost) &&
                testing::messageOf(error).find("the answer was cut short") != std::string::npos;
       }},
      {"no events at all", events({}), false, {}, {}, 0,
       [](const std::exception_ptr& error) { return endedWithCode(error, URLError::Code::networkConnectionLost); }},
      // The completed response is the end: nothing after it is delivered or accounted.
      {"events after the completed response",
       events({deltaEvent("Hel"), completedEvent("ct"), deltaEvent("lo"), completedEvent("ct-2"), "not JSON"}), false,
       {"Hel"}, {"ct"}, 0, normally},
      {"an incomplete response",
       events({deltaEvent("Hel"), R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"max_output_tokens"}}})",
               deltaEvent("lo")}),
       false, {"Hel"}, {}, 0,
       [](const std::exception_ptr& error) {
         return endedWith(error, OpenAIError::incompleteResponse("max_output_tokens"));
       }},
      {"the provider refuses the cost token", events({deltaEvent("Hel"), deltaEvent("lo"), completedEvent("ct"), deltaEvent("!")}), true,
       {"Hel", "lo"}, {"ct"}, 0,
       [](const std::exception_ptr& error) { return testing::messageOf(error) == "no accounting today"; }},
      {"an error event",
       events({deltaEvent("Hel"),
               R"({"type":"error","error":{"type":"too_many_requests","code":"too_many_requests","message":"Too Many Requests"}})",
               deltaEvent("lo")}),
       false, {"Hel"}, {}, 0,
       [](const std::exception_ptr& error) {
         return endedWith(error, OpenAIError::error("too_many_requests", "Too Many Requests"));
       }},
      {"a known event that does not decode", events({deltaEvent("Hel"), R"({"type":"response.output_text.delta"})"}),
       false, {"Hel"}, {}, 0, endedWithType<nlohmann::json::exception>},
      {"the connection drops in the body",
       testing::Reply(200).contentType("text/event-stream").chunk(sseBody({deltaEvent("Hel")})).closeConnection(), false,
       {"Hel"}, {}, 0,
       [](const std::exception_ptr& error) { return endedWithCode(error, URLError::Code::networkConnectionLost); }},
  };
  for (const auto& test : cases) {
    for (const auto reading : readings) {
      SCOPED_TRACE(std::string(test.name) + ", " + testing::nameOf(reading));
      server.on("POST", path, test.reply);
      // A new provider for each reading: otherwise the second one would find the first one's token
      // as well, {"ct", "ct"} in place of {"ct"}.
      provider = std::make_shared<testing::CountingProvider>();
      if (test.refuseCostToken) provider->refuseCostTokensWith("no accounting today");
      // The capture has to be in place before the stream is opened, as the warning is logged while
      // the stream is read.
      testing::LogCapture capture;
      // A text stream may end before its reader does (a refused cost token): a request per case.
      const auto text = testing::readAll(textOf(request(std::string(test.name) + testing::nameOf(reading))), reading);
      EXPECT_EQ(text.elements, test.text);
      EXPECT_TRUE(test.ending(text.error)) << testing::messageOf(text.error);
      EXPECT_EQ(provider->costTokens(), test.costTokens);
      const auto assertions = capture.messages("Assert");
      EXPECT_EQ(assertions.size(), static_cast<std::size_t>(test.assertions));
      for (const auto& line : assertions) {
        // The assertion number, the text before the colon and the line number are left open, so
        // the pattern holds when the code that logs the warning moves. The regular expression has
        // to match the whole line.
        EXPECT_THAT(line, ::testing::MatchesRegex(R"(#Assert \*\*\* Assertion failure #[0-9]+: )"
                                                  R"(convertEventStreamToStringStream .*:[0-9]+ )"
                                                  R"(Warning! No cost token received in response\.)"));
      }
    }
  }
}

// The counterpart of the row without a cost token above: there the missing token is logged as an
// assertion, here it must be a debug line and no assertion.
TEST_F(StreamingDriver, WithThePublicWireFormatAMissingCostTokenIsADebugLine) {
  server.on("POST", path,
            testing::eventStream({deltaEvent(R"({"x":1})"), completedEvent(std::nullopt)}));
  const testing::ScopedWireFormat format(WireFormat::public_);
  testing::LogCapture capture;
  EXPECT_EQ(testing::readAll(textOf(request("public text")), Reading::pull).elements,
            std::vector<std::string>{R"({"x":1})"});
  EXPECT_EQ(testing::readAll(StreamingResponses::submitTypedResponseStructured<Point>(request("public typed"), provider),
                             Reading::pull)
                .elements,
            std::vector<Point>{{1}});
  EXPECT_TRUE(capture.messages("Assert").empty());
  const auto debugLines = capture.messages("Velmora");
  // One line comes from the text stream and one from the typed stream, so both check for the
  // token.
  EXPECT_EQ(std::count(debugLines.begin(), debugLines.end(), "Warning! No cost token received in response."), 2);
}

TEST_F(StreamingDriver, ALineOverTheLimitEndsTheStreamAndTheRequestMayBeSentAgain) {
  struct ShortLines {
    // The body limit keeps its default and the line limit becomes 1024 bytes, so a short reply is
    // enough to pass it.
    ShortLines() { setHTTPLimits(HTTPLimits{HTTPLimits{}.maximumBodyBytes, 1024}); }
    // The destructor puts the default limits back on every way out of the test, so that later
    // tests do not run with short lines.
    ~ShortLines() { setHTTPLimits(HTTPLimits{}); }
  } const shortLines;
  // The middle line is 6 + 4096 = 4102 bytes long, well over 1024. The "a" before it is complete
  // and must arrive; the "b" after it must not.
  server.on("POST", path,
            testing::Reply(200)
                .contentType("text/event-stream")
                .chunk(sseBody({deltaEvent("a")}))
                .chunk("data: " + std::string(4096, 'x'))
                .chunk("\n\n" + sseBody({deltaEvent("b")})));
  for (const auto reading : readings) {
    SCOPED_TRACE(testing::nameOf(reading));
    // Both rounds send the same prompt. The second would be refused as a duplicate if the failed
    // stream had kept its place in the cache.
    const auto text = testing::readAll(textOf(request("a long line")), reading);
    EXPECT_EQ(text.elements, std::vector<std::string>{"a"});
    EXPECT_TRUE(endedWithCode(text.error, URLError::Code::dataLengthExceedsMaximum)) << testing::messageOf(text.error);
  }
}

// A refusal stays a bad server response (no credential handed back), carrying what a whole call's
// refusal carries: the status, the server's message and the reply's request id.
TEST_F(StreamingDriver, AStatusOtherThan200FailsTheOpeningWithBadServerResponseAndTheServersMessage) {
  std::vector<testing::ErrorReply> cases = testing::errorReplies();
  cases.push_back({"rate limited", 429,
                   R"({"error":{"message":"Please try again in 150ms","type":"requests","param":null,)"
                   R"("code":"rate_limit_exceeded"}})",
                   "rate_limit_exceeded", "Please try again in 150ms"});
  // A 2xx status is no exception: 201 is refused like the others, and as its body holds no error
  // object, no message is expected.
  cases.push_back({"created", 201, R"({"text":"created"})", std::nullopt, std::nullopt});
  // The padding makes the body longer than 64 KiB. Its message "long" is expected to be absent
  // from the error, since a reply cut off in the middle is no complete JSON.
  cases.push_back({"past what is read of it", 400,
                   R"({"error":{"message":"long","code":null},"pad":")" + std::string(64 * 1024, ' ') + "\"}",
                   std::nullopt, std::nullopt});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The request id differs from case to case, so an id left over from an earlier reply would
    // show.
    server.on("POST", path, testing::Reply::json(c.status, c.body).header("x-request-id", std::string("req_") + c.what));
    try {
      // The refusal comes out of the call itself, before there is a stream to read. Each round
      // uses the same prompt, so a failed opening that stayed in the cache would turn the next one
      // into a duplicate error, which is not caught here.
      StreamingResponses::submitStreamingRequest(request("status"));
      ADD_FAILURE() << "opened";
    } catch (const URLError& error) {
      EXPECT_EQ(error, URLError::rejectedReply(c.status, c.message));
      EXPECT_EQ(error.httpStatus(), c.status);
      EXPECT_EQ(error.requestID(), std::string("req_") + c.what);
    }
    EXPECT_TRUE(provider->reused().empty());
  }
  // Nothing of the failed openings is left behind: the same request opens now.
  server.on("POST", path, testing::eventStream({deltaEvent("ok")}));
  // This body has no completed event, so the stream ends with an error; the test looks at the
  // elements alone.
  EXPECT_EQ(testing::readAll(textOf(request("status")), Reading::pull).elements, std::vector<std::string>{"ok"});
}

TEST_F(StreamingDriver, OpeningAndWaitingInsideAStreamsCallbackIsRefusedInsteadOfHanging) {
  // The delta comes after the subscription, so its callback runs on the loop thread.
  server.on("POST", path,
            testing::Reply(200).contentType("text/event-stream").pause(100ms).chunk(sseBody({deltaEvent("outer")})));
  // Guards refused and ended, which are written by the callbacks and read by the test's thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> refused;
  bool ended = false;
  StreamingResponses::submitStreamingRequest(request("outer"))
      .subscribe(
          [&](StreamingEvent) {
            bool logicError = false;
            try {
              // Opening waits for the head of the reply, and on the loop thread that wait would
              // hold up the very loop that has to receive it. A logic_error is expected in its
              // place.
              StreamingResponses::submitStreamingRequest(request("inner"));
            } catch (const std::logic_error&) {
              logicError = true;
            }
            std::lock_guard lock(mutex);
            refused = logicError;
          },
          [&](std::exception_ptr) {
            std::lock_guard lock(mutex);
            ended = true;
            // Notifying under the lock keeps the test from returning, and destroying the condition
            // variable, before notify_all is done.
            changed.notify_all();
          });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, testing::budget(10s), [&] { return ended; }));
  // An empty optional is not equal to true, so this also fails when the delta's callback was never
  // run.
  EXPECT_EQ(refused, true);
}

TEST_F(StreamingDriver, ATransportFailureBeforeTheHeadIsThrown) {
  // Starting a server and stopping it again gives an address on which nothing listens any more, so
  // the connection is refused at once.
  testing::LocalServer closed;
  const std::string unreachable = closed.baseURL();
  closed.stop();
  // Takes the place of the fixture's base URL until the end of the test.
  const testing::ScopedOpenAIBaseURL elsewhere(unreachable);
  try {
    StreamingResponses::submitStreamingRequest(request("unreachable"));
    ADD_FAILURE() << "opened";
  } catch (const URLError& error) {
    EXPECT_EQ(error.code(), URLError::Code::cannotConnectToHost);
  }
}

TEST_F(StreamingDriver, AnIdenticalRequestIsRefusedWhileTheFirstStreamsWithoutSendingAnything) {
  // The reply does not end by itself, so the first request is still running when the identical
  // ones are tried.
  server.on("POST", path, testing::endlessEventStream({deltaEvent("first")}));
  auto first = StreamingResponses::submitStreamingRequest(request("twice"));
  // Reading one event first makes sure that the stream is open and not just asked for.
  ASSERT_EQ(first.next()->delta().delta, "first");

  // The credential takes no part in the request's identity; the input does.
  const Request sameOtherwise = request("twice", Authorization::apiKey("sk-other"));
  for (const auto& same : {request("twice"), sameOtherwise}) {
    // Each request is tried twice: here for the type of the error, below for its value. If nothing
    // at all were thrown the second time, this line would be the one to fail.
    EXPECT_THROW(StreamingResponses::submitStreamingRequest(same), OpenAIError);
    try {
      StreamingResponses::submitStreamingRequest(same);
    } catch (const OpenAIError& error) {
      EXPECT_EQ(error, OpenAIError::duplicateRequest());
    }
  }
  // Four attempts were refused by now, and the server has still seen just the first request.
  EXPECT_EQ(server.requestCount(), 1u);
  auto other = StreamingResponses::submitStreamingRequest(request("twice, but not quite"));
  EXPECT_EQ(other.next()->delta().delta, "first");

  // The key is worked out from an equal request built anew; the stream object is not needed to
  // cancel it.
  StreamingTaskCache::shared().cancelTask(StreamingTaskCache::key(request("twice")));
  StreamingTaskCache::shared().cancelTask(StreamingTaskCache::key(request("twice, but not quite")));
  try {
    // The event already waiting in line was read above, so what comes next is the cancellation,
    // given as a thrown URLError.
    first.next();
    ADD_FAILURE() << "the cancelled stream went on";
  } catch (const URLError& error) {
    EXPECT_EQ(error.code(), URLError::Code::cancelled);
  }
}

// Eight threads open the same request at the same moment. Checking the cache and entering the
// request has to be one step: if they were two, several threads could find the place free.
TEST_F(StreamingDriver, OfIdenticalRequestsOpenedAtOnceExactlyOneStreams) {
  server.on("POST", path, testing::endlessEventStream({deltaEvent("one")}));
  // The threads spin on this until all of them have been started, which brings their openings
  // close together.
  std::atomic<bool> go{false};
  std::atomic<int> opened{0};
  std::atomic<int> refused{0};
  // The vector has its full size before the threads start, and each thread writes to its own
  // element, so no lock is needed. The optional is there because a stream exists only for the
  // opener that succeeds.
  std::vector<std::optional<AsyncThrowingStream<StreamingEvent>>> streams(8);
  std::vector<std::thread> openers;
  for (auto& stream : streams) {
    openers.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      try {
        stream.emplace(StreamingResponses::submitStreamingRequest(request("at once")));
        ++opened;
      } catch (const OpenAIError& error) {
        // Only the duplicate error is counted. With 1 opened and 7 refused, all 8 threads are
        // accounted for.
        if (error == OpenAIError::duplicateRequest()) ++refused;
      }
    });
  }
  go = true;
  for (auto& opener : openers) opener.join();
  EXPECT_EQ(opened.load(), 1);
  EXPECT_EQ(refused.load(), 7);
  EXPECT_EQ(server.requestCount(), 1u);
  StreamingTaskCache::shared().cancelTask(StreamingTaskCache::key(request("at once")));
}

// The entry has to be out of the cache by the time the reader learns of the end. Were it removed a
// moment later, a new identical request could be refused now and then; the many rounds are there
// to catch that.
TEST_F(StreamingDriver, AnIdenticalRequestRightAfterTheEndIsAccepted) {
  server.on("POST", path, testing::eventStream({deltaEvent("a"), completedEvent("c")}));
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    // Even rounds pull and odd rounds push, as the two ways learn of the end differently.
    const auto reading = readings[round % 2];
    const auto text = testing::readAll(textOf(request("again and again")), reading);
    ASSERT_EQ(testing::messageOf(text.error), "");
    ASSERT_EQ(text.elements, std::vector<std::string>{"a"});
  }
  // Also after a stream that ended with an error.
  server.on("POST", path,
            testing::eventStream({R"({"type":"response.failed","response":{"error":{"code":"c","message":"m"}}})"}));
  for (int round = 0; round < 5; ++round) {
    const auto events = testing::readAll(StreamingResponses::submitStreamingRequest(request("failing again")), Reading::pull);
    ASSERT_TRUE(endedWith(events.error, OpenAIError::responseFailed("m"))) << testing::messageOf(events.error);
  }
}

TEST_F(StreamingDriver, DroppingAnEventOrTextStreamLeavesItsReaderReading) {
  server.on("POST", path, testing::endlessEventStream({deltaEvent("first")}));
  {
    // Both streams are destroyed at the end of this block while their replies are still running.
    // One element is read from each first, so both are known to be open.
    auto events = StreamingResponses::submitStreamingRequest(request("dropped events"));
    ASSERT_TRUE(events.next());
    auto text = textOf(request("dropped text"));
    ASSERT_EQ(text.next(), "first");
  }
  for (const auto* prompt : {"dropped events", "dropped text"}) {
    // The refusal is the proof: the dropped streams' requests still hold their places in the
    // cache.
    EXPECT_THROW(StreamingResponses::submitStreamingRequest(request(prompt)), OpenAIError) << prompt;
    // With the stream objects gone, cancelling by key is the way left to stop the readers.
    StreamingTaskCache::shared().cancelTask(StreamingTaskCache::key(request(prompt)));
  }
  // One abandoned reply for each of the two requests: the connections are closed by the
  // cancellation, not by the drop.
  EXPECT_TRUE(server.waitForAbandonedReplies(2));
}

TEST_F(StreamingDriver, CancellingThroughTheCacheEndsAStreamEvenWhileTheServerIsSilent) {
  // After one event the server sends nothing for 30 seconds, so a cancellation noticed only when
  // new data arrives would come far too late.
  server.on("POST", path, testing::Reply(200).contentType("text/event-stream").chunk(sseBody({deltaEvent("x")})).stall(30s));
  auto events = StreamingResponses::submitStreamingRequest(request("silent"));
  ASSERT_TRUE(events.next());
  // Cancelling from another thread is needed because this one is blocked in next(). The short
  // sleep gives it time to get there.
  std::thread canceller([] {
    std::this_thread::sleep_for(50ms);
    StreamingTaskCache::shared().cancelTask(StreamingTaskCache::key(request("silent")));
  });
  try {
    events.next();  // blocked until the cancel arrives
    ADD_FAILURE() << "the stream went on";
  } catch (const URLError& error) {
    EXPECT_EQ(error.code(), URLError::Code::cancelled);
  }
  canceller.join();
  // The reader has gone: the same request opens again.
  server.on("POST", path, testing::eventStream({deltaEvent("y")}));
  // It would be refused as a duplicate if the cancelled stream were still in the cache.
  EXPECT_EQ(testing::readAll(textOf(request("silent")), Reading::pull).elements, std::vector<std::string>{"y"});
}

// The pieces are cut inside a key, after a colon and before a closing brace. The first object
// closes in the third piece and the second in the fifth, so the parser has to keep its state from
// one delta to the next.
TEST_F(StreamingDriver, TheTypedStreamDeliversEachObjectAsItCloses) {
  // [{"x":1},{"x":2},{"y":3}] cut at awkward places; {"y":3} is no Point.
  const std::vector<std::string> pieces = {"[{\"", "x\":", "1}", ",{\"x\":2", "},{\"y\":3}", "]"};
  std::vector<std::string> lines;
  for (const auto& piece : pieces) lines.push_back(deltaEvent(piece));
  lines.push_back(completedEvent("typed"));
  server.on("POST", path, testing::eventStream(lines));
  for (const auto reading : readings) {
    SCOPED_TRACE(testing::nameOf(reading));
    provider = std::make_shared<testing::CountingProvider>();
    const auto points =
        testing::readAll(StreamingResponses::submitTypedResponseStructured<Point>(request("typed"), provider), reading);
    EXPECT_EQ(testing::messageOf(points.error), "");
    // The object {"y":3} closes as well but does not decode as a Point; it is left out, and the
    // stream still ends without an error.
    EXPECT_EQ(points.elements, (std::vector<Point>{{1}, {2}}));
    EXPECT_EQ(provider->costTokens(), std::vector<std::string>{"typed"});
  }
}

// Point reads "x" and nothing else, so whatever becomes of the bad bytes in the text, both objects
// have to come out with their values.
TEST_F(StreamingDriver, ATypedStreamReadsBytesThatAreNotUTF8AsReplacementCharacters) {
  for (const auto& pattern : testing::badUTF8Patterns()) {
    SCOPED_TRACE(pattern.name);
    server.on("POST", path,
              testing::eventStream({testing::withBytes(deltaEvent(R"([{"x":1,"note":"@"},)"), pattern.bytes),
                                    deltaEvent(R"({"x":2}])"), completedEvent("ct")}));
    const auto points = testing::readAll(
        StreamingResponses::submitTypedResponseStructured<Point>(request(std::string("typed, bad bytes: ") + pattern.name),
                                                                provider),
        Reading::pull);
    EXPECT_EQ(testing::messageOf(points.error), "");
    EXPECT_EQ(points.elements, (std::vector<Point>{{1}, {2}}));
  }
}

// A typed stream has one place for its errors, its end. Even the 500, which submitStreamingRequest
// throws from the call, is expected here as the error that readAll collects.
TEST_F(StreamingDriver, EveryFailureOfATypedStreamEndsTheStream) {
  const auto events = [](std::vector<std::string> list) {
    return testing::eventStream(list);
  };
  struct Case {
    const char* name;
    testing::Reply reply;
    bool refuseCostToken;
    std::vector<Point> points;
    std::function<bool(const std::exception_ptr&)> ending;
  };
  const std::vector<Case> cases = {
      {"status 500", testing::Reply::json(500, "{}"), false, {},
       [](const std::exception_ptr& e) { return endedWith(e, URLError::rejectedReply(500, std::nullopt)); }},
      {"the parser's error", events({deltaEvent(R"({"x":1})"), deltaEvent("{1}")}), false, {{1}},
       [](const std::exception_ptr& e) {
         // In {1} a number stands where an object needs a key. The point that closed in the delta
         // before it is still delivered.
         return endedWith(e, TokenStreamingParser::StateStackError::unexpectedState(
                                 "Didn't expect a number while awaiting a key"));
       }},
      {"the provider refuses the cost token", events({deltaEvent(R"({"x":1})"), completedEvent("ct")}), true, {{1}},
       [](const std::exception_ptr& e) { return testing::messageOf(e) == "no accounting today"; }},
      {"an incomplete response",
       events({deltaEvent(R"({"x":1})"), R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"max_tokens"}}})"}),
       false, {{1}},
       [](const std::exception_ptr& e) { return endedWith(e, OpenAIError::incompleteResponse("max_tokens")); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    server.on("POST", path, test.reply);
    provider = std::make_shared<testing::CountingProvider>();
    if (test.refuseCostToken) provider->refuseCostTokensWith("no accounting today");
    const auto points = testing::readAll(
        StreamingResponses::submitTypedResponseStructured<Point>(request(std::string("typed: ") + test.name), provider),
        Reading::pull);
    // The points here come from plain objects: the text does not have to be an array for its
    // objects to be read.
    EXPECT_EQ(points.elements, test.points);
    EXPECT_TRUE(test.ending(points.error)) << testing::messageOf(points.error);
  }
}

TEST_F(StreamingDriver, ATypedStreamReturnsAtOnceAlsoWhenItCannotOpen) {
  // The text is an opening bracket with no object after it, so the running stream has no point to
  // give.
  server.on("POST", path, testing::endlessEventStream({deltaEvent("[")}));
  auto running = StreamingResponses::submitTypedResponseStructured<Point>(request("typed duplicate"), provider);
  // The typed call returns before its request is opened. Without this wait the second call might
  // be entered first, and the wrong one of the two would be refused.
  ASSERT_TRUE(server.waitForRequests(1));
  const auto refused = testing::readAll(
      StreamingResponses::submitTypedResponseStructured<Point>(request("typed duplicate"), provider), Reading::pull);
  // The duplicate error arrives through the refused stream, not as an exception from the call.
  EXPECT_TRUE(endedWith(refused.error, OpenAIError::duplicateRequest())) << testing::messageOf(refused.error);
  // The refused stream's end does not stop the running one.
  running.cancel();
  EXPECT_TRUE(server.waitForAbandonedReplies(1));

  testing::LocalServer closed;
  const std::string unreachable = closed.baseURL();
  closed.stop();
  const testing::ScopedOpenAIBaseURL elsewhere(unreachable);
  const auto failed = testing::readAll(
      StreamingResponses::submitTypedResponseStructured<Point>(request("typed, unreachable"), provider), Reading::push);
  // The type is enough here; the exact code for a host that cannot be reached is checked with the
  // event stream.
  EXPECT_TRUE(endedWithType<URLError>(failed.error)) << testing::messageOf(failed.error);
}

// A typed stream differs from an event or text stream, whose reader goes on after a drop:
// cancelling it and destroying it both have to close the connection and free the request.
TEST_F(StreamingDriver, CancellingOrDroppingATypedStreamStopsItsReader) {
  server.on("POST", path, testing::endlessEventStream({deltaEvent(R"([{"x":1})")}));
  // The server counts abandoned replies over its whole life, so the number waited for has to grow:
  // 1 and 2 in the first round, 3 and 4 in the second.
  std::size_t stopped = 0;
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "cancelled");
    const auto prompt = std::string("typed, stopped: ") + (drop ? "drop" : "cancel");
    std::optional<AsyncThrowingStream<Point>> points;
    points.emplace(StreamingResponses::submitTypedResponseStructured<Point>(request(prompt), provider));
    // A delivered point shows that the reader is running, so what is stopped below is a stream in
    // progress.
    ASSERT_EQ(points->next(), Point{1});
    if (drop) {
      // Resetting the optional runs the stream's destructor, which is the drop being tested.
      points.reset();
    } else {
      points->cancel();
    }
    EXPECT_TRUE(server.waitForAbandonedReplies(++stopped));
    // The cache let go of the reader: the same request opens again at once.
    auto again = StreamingResponses::submitTypedResponseStructured<Point>(request(prompt), provider);
    EXPECT_EQ(again.next(), Point{1});
    again.cancel();
    EXPECT_TRUE(server.waitForAbandonedReplies(++stopped));
  }
}

// The answer {"a":1} comes in three deltas, cut inside the quoted key and before the number. The
// tokens have to be the same as for the text in one piece.
TEST_F(StreamingDriver, StreamJSONEventsLexesTheAnswerText) {
  server.on("POST", path,
            testing::eventStream({deltaEvent("{\"a"), deltaEvent("\":"), deltaEvent("1}"), completedEvent("ct")}));
  using Event = TokenStreamingParser::JSONEvent;
  for (const auto reading : readings) {
    SCOPED_TRACE(testing::nameOf(reading));
    const auto events = testing::readAll(StreamingResponses::streamJSONEvents(request("json events"), provider), reading);
    EXPECT_EQ(testing::messageOf(events.error), "");
    // The opening and closing quotes are tokens of their own, and the digit 1 comes as a plain
    // character: this stream splits the text but does not work out values.
    EXPECT_EQ(events.elements,
              (std::vector<Event>{Event::startObject(), Event::startQuotedString(), Event::character("a"),
                                  Event::endQuotedString(), Event::keyValueDelimiter(), Event::character("1"),
                                  Event::endObject()}));
  }
}

TEST_F(StreamingDriver, SubmitSimpleStreamingSendsThePromptAsTheWholeInput) {
  server.on("POST", path, testing::eventStream({deltaEvent("Hi"), completedEvent("s")}));
  // Empty instructions are a case of their own: the field is still sent, as an empty string.
  for (const std::string instructions : {"", "Be brief."}) {
    SCOPED_TRACE(instructions);
    provider = std::make_shared<testing::CountingProvider>(Authorization::apiKey("sk-simple"));
    const auto text = testing::readAll(
        OpenAI::Responses::submitSimpleStreaming("Say hi", provider, OpenAI::Model::gpt41mini, instructions),
        Reading::pull);
    EXPECT_EQ(text.elements, std::vector<std::string>{"Hi"});
    // One credential is asked for per request; the provider is new in each round, so the count is
    // 1 both times.
    EXPECT_EQ(provider->authorizationRequests(), 1);
    EXPECT_EQ(provider->costTokens(), std::vector<std::string>{"s"});
    const auto sent = server.requests().back();
    EXPECT_EQ(sent.header("Authorization"), "Bearer sk-simple");
    // dump() adds the quotes and escapes, so the instructions fit into the JSON text as they are.
    // Both sides are compared as parsed JSON, where the order of the keys does not matter.
    EXPECT_EQ(sent.json(), nlohmann::json::parse(R"({"exclude":["instructions"],"input":"Say hi","instructions":)" +
                                                 nlohmann::json(instructions).dump() +
                                                 R"(,"model":"gpt-4.1-mini","stream":true})"));
  }
  provider->refuseWith("no credential");
  const auto before = server.requestCount();
  // The provider's own exception reaches the caller from the call itself, before anything is sent,
  // as the unchanged request count confirms.
  EXPECT_THROW(OpenAI::Responses::submitSimpleStreaming("Say hi", provider, OpenAI::Model::gpt41mini, ""),
               testing::HostError);
  EXPECT_EQ(server.requestCount(), before);
}

TEST_F(StreamingDriver, TheRelaySwitchKeepsPrivateAccessTokenStreamsOffTheProxy) {
  testing::LocalServer proxy;
  // A client sends a plain HTTP request to a proxy with the full URL in the request line, so the
  // proxy's reply is registered under the server's whole address and not under the path.
  proxy.on("POST", server.url(path), testing::eventStream({deltaEvent("proxy")}));
  server.on("POST", path, testing::eventStream({deltaEvent("direct")}));
  const testing::ScopedEnv httpProxy("http_proxy", proxy.baseURL());
  // Both spellings are cleared, as a value inherited from the machine could exempt the local
  // server and send each case directly.
  const testing::ScopedEnv noProxy("no_proxy", std::nullopt);
  const testing::ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
  const auto pat = Authorization::pat(Authorization::PrivateAccessTokenBundle("token", "org"));
  struct Case {
    bool relaySwitch;
    Authorization authorization;
    const char* text;
  };
  // The proxy is passed by only when the switch is on and the credential is a private access
  // token; either one alone still goes through it.
  const Case cases[] = {
      {true, pat, "direct"},
      {true, Authorization::apiKey("sk-test"), "proxy"},
      {false, pat, "proxy"},
  };
  for (const auto& test : cases) {
    const testing::ScopedRelaySwitch relay(test.relaySwitch);
    // The three cases share one prompt, which works because each stream is read to its end before
    // the next is opened. The text tells which server answered.
    const auto text = testing::readAll(textOf(request("relay", test.authorization)), Reading::pull);
    EXPECT_EQ(text.elements, std::vector<std::string>{test.text}) << test.relaySwitch;
  }
}

// The "text" of the stream's response.output_text.done event: what the deltas add up to, as the server
// says itself.
std::string doneText(const std::string& body) {
  std::optional<std::string> text;
  std::size_t at = 0;
  // Looks for the start of the event's data line, so the type's name inside another event's data
  // is not taken for it.
  while ((at = body.find("data: {\"type\":\"response.output_text.done\"", at)) != std::string::npos) {
    const auto end = body.find('\n', at);
    // The 6 is the length of "data: ". With a line from 100 to its line feed at 150, the JSON is
    // the 44 characters from 106 to 149. A later done event replaces the text of an earlier one.
    text = nlohmann::json::parse(body.substr(at + 6, end - at - 6)).at("text").get<std::string>();
    at = end;
  }
  // An exception, as an empty text could agree with a stream that delivered nothing.
  if (!text) throw std::runtime_error("the recording has no output_text.done event");
  return *text;
}

// A body in chunks of `size` bytes, so that lines arrive cut across chunks.
testing::Reply inChunks(const std::string& body, std::size_t size) {
  testing::Reply reply(200);
  reply.contentType("text/event-stream");
  // The last chunk is what remains: 200 bytes in chunks of 97 go out as 97, 97 and 6. The size
  // must not be 0, or the loop would not move on.
  for (std::size_t at = 0; at < body.size(); at += size) reply.chunk(body.substr(at, size));
  return reply;
}

// Every form that the server-sent events standard allows gives the same text and end, sent whole and
// one byte per chunk; the request asks for an event stream.
TEST_F(StreamingDriver, EveryFormOfTheEventStreamStandardIsRead) {
  for (const auto& form : testing::eventStreamForms()) {
    // Using the body's own size as the chunk size sends it in one piece.
    for (const std::size_t chunk : {form.body.size(), std::size_t{1}}) {
      SCOPED_TRACE(std::string(form.name) + ", in chunks of " + std::to_string(chunk));
      server.on("POST", path, inChunks(form.body, chunk));
      // The chunk size is part of the prompt, which keeps the two requests for one form apart.
      const auto text = testing::readAll(textOf(request(form.name + std::to_string(chunk))), Reading::push);
      EXPECT_EQ(text.elements, form.text);
      EXPECT_EQ(testing::messageOf(text.error), form.ending);
      EXPECT_EQ(server.requests().back().header("Accept"), "text/event-stream");
    }
  }
}

TEST_F(StreamingDriver, RecordedStreamsOfTheRealServerGiveTheirText) {
  for (const auto* name : {"stream-text-gpt-4o-mini.sse", "stream-reasoning-mcp-gpt-5.sse",
                           "stream-web-search-gpt-4o-mini.sse", "stream-background-queued-gpt-4.1-mini.sse"}) {
    SCOPED_TRACE(name);
    const auto body = testing::readReferenceFile(std::string("recorded-streams/") + name);
    server.on("POST", path, inChunks(body, 97));
    testing::LogCapture capture;
    const auto text = testing::readAll(textOf(request(name)), Reading::pull);
    EXPECT_EQ(testing::messageOf(text.error), "");
    // The recording checks itself: the deltas put together must give the text that its own done
    // event states.
    EXPECT_EQ(joined(text.elements), doneText(body));
    EXPECT_TRUE(provider->costTokens().empty());  // the real server sends none
    // The one assertion is the warning about the missing cost token; without the public wire
    // format it is logged that way.
    EXPECT_EQ(capture.messages("Assert").size(), 1u);
  }
}

TEST_F(StreamingDriver, RecordedErrorEventsEndTheStreamWithTheirError) {
  struct Case {
    const char* file;
    std::function<bool(const std::exception_ptr&)> ending;
  };
  const Case cases[] = {
      {"observed-error-nested.sse",
       [](const std::exception_ptr& e) {
         return endedWith(e, OpenAIError::error("too_many_requests", "Too Many Requests"));
       }},
      // The published schema's flat form has no "error" object: it does not decode.
      {"doc-example-error-flat.sse", endedWithType<nlohmann::json::exception>},
      {"doc-example-response-failed.sse",
       [](const std::exception_ptr& e) {
         return endedWith(e, OpenAIError::responseFailed("The model failed to generate a response."));
       }},
      {"doc-example-response-incomplete.sse",
       [](const std::exception_ptr& e) { return endedWith(e, OpenAIError::incompleteResponse("max_tokens")); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.file);
    // A delta goes ahead of each recording, so the test also sees that text delivered before the
    // error stays.
    const auto body = sseBody({deltaEvent("before")}) + testing::readReferenceFile(std::string("recorded-streams/error-events/") + test.file);
    // Chunks of 64 bytes cut the recorded lines, so an error event has to be put together from
    // several chunks before it can end the stream.
    server.on("POST", path, inChunks(body, 64));
    const auto text = testing::readAll(textOf(request(test.file)), Reading::push);
    EXPECT_EQ(text.elements, std::vector<std::string>{"before"});
    EXPECT_TRUE(test.ending(text.error)) << testing::messageOf(text.error);
  }
}

}  // namespace
}  // namespace velmora::LLM
