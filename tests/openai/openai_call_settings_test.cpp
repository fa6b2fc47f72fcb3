// The timeouts and the retry policy of a call as settings: the process's defaults and each call's own
// (RequestOptions), timed against a local server that goes silent, keeps a stream busy, or refuses
// before it answers. The bounds leave a loaded or
// sanitized machine most of a second for the exchange itself; the process's one-time setup is paid
// before anything is timed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/local_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "testing/sse_events.hpp"
#include "testing/stream_reading.hpp"
#include "testing/streaming_openai.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/openai/openai_error.hpp"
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

namespace velmora::LLM {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using testing::Reply;

// A whole answer "ok" with the cost token "ct".
std::string answerBody() {
  const json output = json::array({{{"id", "m1"},
                                    {"type", "message"},
                                    {"status", "completed"},
                                    {"role", "assistant"},
                                    {"content", {{{"type", "output_text"}, {"text", "ok"}}}}}});
  auto body = json::parse(testing::completedEvent("ct", output)).at("response");
  body["status"] = "completed";
  return body.dump();
}

const std::string kRateLimited = R"({"error":{"message":"Rate limit reached","type":"requests","code":"rate_limit_exceeded"}})";

class RetryTest : public testing::StreamingOpenAITest {
 protected:
  // The first `refusals` requests get `refusal`, the later ones `answer`.
  void refuseThenAnswer(int refusals, Reply refusal, Reply answer = Reply::json(200, answerBody())) {
    server.on("POST", "/v1/responses", [this, refusals, refusal, answer](const testing::RecordedRequest&) {
      return served_++ < refusals ? refusal : answer;
    });
  }
  std::atomic<int> served_{0};
};

TEST_F(RetryTest, RefusalsThatMayPassAreRetriedAfterTheServersWaitAndTheAnswerIsAccountedOnce) {
  const testing::LogCapture log;
  refuseThenAnswer(2, Reply::json(429, kRateLimited).header("retry-after-ms", "300"));
  const auto start = Clock::now();
  EXPECT_EQ(openAI.prompt("Hi", {.request = {.retryPolicy = RetryPolicy{.retries = 2}}}), "ok");
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(server.requestCount(), 3U);
  EXPECT_GE(elapsed, 600ms);
  EXPECT_LT(elapsed, 600ms + 1500ms);
  // The credential of a retried refusal is sent again, not handed back; the answer's token once.
  EXPECT_TRUE(provider->reused().empty());
  EXPECT_EQ(provider->costTokens(), std::vector<std::string>{"ct"});
  const auto url = server.baseURL() + "/v1/responses";
  std::vector<std::string> retries;
  for (const auto& message : log.messages("Velmora")) {
    if (message.find("retry") != std::string::npos) retries.push_back(message);
  }
  EXPECT_EQ(retries, (std::vector<std::string>{"HTTP POST " + url + ": status 429, retry 1 of 2 in 300 ms",
                                               "HTTP POST " + url + ": status 429, retry 2 of 2 in 300 ms"}));
}

TEST_F(RetryTest, EachRetriedStatusAndTheServersWaitInSecondsOrOwnBackoff) {
  struct Case {
    const char* name;
    Reply refusal;
    std::chrono::milliseconds atLeast;  // the wait before the one retry
  };
  const std::vector<Case> cases{
      {"408 with Retry-After in seconds", Reply::json(408, "{}").header("Retry-After", "0.4"), 400ms},
      {"409, the backoff", Reply::json(409, "{}"), 300ms},
      {"502, the backoff", Reply::json(502, "{}"), 300ms},
      {"503 with a wait longer than the policy takes: the backoff",
       Reply::json(503, "{}").header("Retry-After", "3600"), 300ms},
  };
  const RetryPolicy policy{.retries = 1, .initialDelay = 400ms, .jitter = 0.25};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    served_ = 0;
    refuseThenAnswer(1, c.refusal);
    const auto before = server.requestCount();
    const auto start = Clock::now();
    EXPECT_EQ(openAI.prompt("Hi", {.request = {.retryPolicy = policy}}), "ok");
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(server.requestCount(), before + 2);
    EXPECT_GE(elapsed, c.atLeast);
    EXPECT_LT(elapsed, 400ms + 1500ms);
  }
}

TEST_F(RetryTest, SpentRetriesEndWithTheLastRefusalHandedBackOnceAndOtherStatusesAreNotRetried) {
  refuseThenAnswer(10, Reply::json(429, kRateLimited).header("retry-after-ms", "10"));
  try {
    openAI.prompt("Hi", {.request = {.retryPolicy = RetryPolicy{.retries = 3}}});
    ADD_FAILURE() << "no error";
  } catch (const OpenAIError& error) {
    EXPECT_EQ(error.kind(), OpenAIError::Kind::rateLimitExceeded);
  }
  EXPECT_EQ(server.requestCount(), 4U);
  EXPECT_EQ(provider->reused().size(), 1U);

  for (const int status : {400, 401, 404}) {
    SCOPED_TRACE(status);
    served_ = 0;
    refuseThenAnswer(1, Reply::json(status, "{}"));
    const auto before = server.requestCount();
    EXPECT_THROW(openAI.prompt("Hi", {.request = {.retryPolicy = RetryPolicy{}}}), URLError);
    EXPECT_EQ(server.requestCount(), before + 1);
  }
}

TEST_F(RetryTest, OffByDefaultTheProcesssPolicyAppliesAndTheCallsWins) {
  refuseThenAnswer(100, Reply::json(500, "{}"));
  EXPECT_THROW(openAI.prompt("Hi"), URLError);
  EXPECT_EQ(server.requestCount(), 1U);
  {
    const testing::ScopedCallSettings defaults({.retryPolicy = RetryPolicy{.retries = 2, .initialDelay = 10ms}});
    EXPECT_THROW(openAI.prompt("Hi"), URLError);
    EXPECT_EQ(server.requestCount(), 4U);
    EXPECT_THROW(openAI.prompt("Hi", {.request = {.retryPolicy = RetryPolicy{.retries = 0}}}), URLError);
    EXPECT_EQ(server.requestCount(), 5U);
  }
  // A stream is not sent again.
  const auto read = testing::readAll<std::string>(
      openAI.stream("Hi", {.request = {.retryPolicy = RetryPolicy{.retries = 2, .initialDelay = 10ms}}}),
      testing::Reading::pull);
  EXPECT_NE(read.error, nullptr);
  EXPECT_EQ(server.requestCount(), 6U);
}

TEST_F(RetryTest, ANewConnectionIsTriedAfterTheBackoffWithItsJitter) {
  testing::LocalServer gone;
  const std::string address = gone.baseURL();
  gone.stop();
  const testing::ScopedOpenAIBaseURL nowhere(address);
  const auto start = Clock::now();
  try {
    openAI.prompt("Hi", {.request = {.retryPolicy = RetryPolicy{.retries = 2, .initialDelay = 200ms}}});
    ADD_FAILURE() << "no error";
  } catch (const URLError& error) {
    EXPECT_EQ(error.code(), URLError::Code::cannotConnectToHost);
  }
  // 200 ms then 400 ms, each shortened by up to a quarter.
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 450ms);
  EXPECT_LT(elapsed, 600ms + 1500ms);
}

}  // namespace
}  // namespace velmora::LLM
