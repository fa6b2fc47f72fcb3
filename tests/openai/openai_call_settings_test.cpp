// The timeouts of a call as settings: the process's defaults and each call's own (RequestOptions),
// timed against a local server that goes silent or keeps a stream busy. The bounds leave a loaded or
// sanitized machine most of a second for the exchange itself; the process's one-time setup is paid
// before anything is timed.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/local_server.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "testing/sse_events.hpp"
#include "testing/stream_reading.hpp"
#include "testing/streaming_openai.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/openai/prompt_options.hpp"
#include "velmora/rest/responses_response.hpp"
#include "velmora/support/call_settings.hpp"
#include "velmora/support/url_error.hpp"

namespace velmora::LLM {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Reading;
using testing::Reply;

constexpr auto kTimeout = 1500ms;
constexpr auto kSlack = 1500ms;  // what the exchange itself may take on a loaded machine

class CallSettingsTest : public testing::StreamingOpenAITest {
 protected:
  void SetUp() override {
    // The transfer loop and the trust store, made by a first call.
    server.on("POST", "/v1/responses", testing::eventStream({testing::deltaEvent("warm"), testing::completedEvent("c")}));
    testing::readAll<std::string>(openAI.stream("warm-up"), Reading::pull);
  }

  // How `call` failed (it must), and how long it took.
  struct Failure {
    std::optional<URLError> error;
    Clock::duration elapsed;
  };
  static Failure failureOf(const std::function<void()>& call) {
    Failure failure{std::nullopt, {}};
    const auto start = Clock::now();
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const URLError& error) {
      failure.error = error;
    }
    failure.elapsed = Clock::now() - start;
    return failure;
  }
  static void readStream(RequestStream<std::string> stream) {
    const auto read = testing::readAll<std::string>(std::move(stream), Reading::pull);
    if (read.error) std::rethrow_exception(read.error);
  }
};

TEST_F(CallSettingsTest, TheInactivityTimeoutIsTheCallsElseTheProcesssElseTheDefault) {
  server.on("POST", "/v1/responses", Reply().stall(20s));
  struct Case {
    const char* name;
    std::optional<CallSettings> processDefault;
    std::function<void()> call;
  };
  const std::vector<Case> cases{
      {"the process's default, a whole reply", CallSettings{.inactivityTimeout = kTimeout},
       [this] { openAI.prompt("Hi"); }},
      {"the process's default, a stream", CallSettings{.inactivityTimeout = kTimeout},
       [this] { readStream(openAI.stream("Hi")); }},
      {"the call's own, a whole reply", std::nullopt,
       [this] { openAI.prompt("Hi", {.request = {.inactivityTimeout = kTimeout}}); }},
      {"the call's own over the process's", CallSettings{.inactivityTimeout = 60s},
       [this] { readStream(openAI.stream("Hi", {.request = {.inactivityTimeout = kTimeout}})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testing::ScopedCallSettings> defaults;
    if (c.processDefault) defaults.emplace(*c.processDefault);
    const auto failure = failureOf(c.call);
    ASSERT_TRUE(failure.error);
    EXPECT_EQ(failure.error->code(), URLError::Code::timedOut);
    EXPECT_EQ(failure.error->detail(), "no data received for 1500 ms");
    EXPECT_GE(failure.elapsed, kTimeout);
    EXPECT_LT(failure.elapsed, kTimeout + kSlack);
  }
}

TEST_F(CallSettingsTest, ALongerTimeoutOfTheCallLetsASlowAnswerThroughThatTheProcesssWouldEnd) {
  const testing::ScopedCallSettings defaults({.inactivityTimeout = 500ms});
  server.on("POST", "/v1/responses",
            Reply().contentType("text/event-stream").pause(kTimeout).chunk(
                testing::sseBody({testing::deltaEvent("late"), testing::completedEvent("c")})));
  const auto start = Clock::now();
  const auto read =
      testing::readAll<std::string>(openAI.stream("Hi", {.request = {.inactivityTimeout = 10s}}), Reading::pull);
  EXPECT_EQ(testing::messageOf(read.error), "");
  EXPECT_EQ(read.elements, std::vector<std::string>{"late"});
  EXPECT_GE(Clock::now() - start, kTimeout);
}

TEST_F(CallSettingsTest, TheDeadlineEndsABusyStreamThatInactivityNeverWould) {
  // Keep-alive comments every 20 ms for about 10 s: never silent.
  server.on("POST", "/v1/responses", testing::endlessEventStream({testing::deltaEvent("one")}));
  struct Case {
    const char* name;
    std::optional<CallSettings> processDefault;
    RequestOptions request;
  };
  const std::vector<Case> cases{
      {"the call's own", std::nullopt, {.deadline = kTimeout}},
      {"the process's default", CallSettings{.deadline = kTimeout}, {}},
      {"the call's own over the process's", CallSettings{.deadline = 60s}, {.deadline = kTimeout}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testing::ScopedCallSettings> defaults;
    if (c.processDefault) defaults.emplace(*c.processDefault);
    const auto start = Clock::now();
    const auto read = testing::readAll<std::string>(openAI.stream("Hi", {.request = c.request}), Reading::pull);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(read.elements, std::vector<std::string>{"one"});
    EXPECT_EQ(testing::messageOf(read.error), "timed out: no whole reply within 1500 ms");
    EXPECT_GE(elapsed, kTimeout);
    EXPECT_LT(elapsed, kTimeout + kSlack);
  }
}

}  // namespace
}  // namespace velmora::LLM
