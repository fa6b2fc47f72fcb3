// The timeouts and the retry policy of a call as settings: the process's defaults and each call's own
// (RequestOptions, CallOptions), timed against a local server that goes silent, keeps a stream busy, or refuses
// before it answers. The bounds leave a loaded or
// sanitized machine most of a second for the exchange itself; the process's one-time setup is paid
// before anything is timed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/local_server.hpp"
#include "testing/counting_provider.hpp"
#include "testing/log_capture.hpp"
#include "testing/reference_files.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "testing/time_budget.hpp"
#include "testing/sse_events.hpp"
#include "testing/stream_reading.hpp"
#include "testing/streaming_openai.hpp"
#include "velmora/openai/call_options.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/openai/openai_error.hpp"
#include "velmora/openai/prompt_options.hpp"
#include "velmora/rest/image_generation_options.hpp"
#include "velmora/rest/image_stream_options.hpp"
#include "velmora/rest/moderation.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/rest/responses_response.hpp"
#include "velmora/streaming/streaming_driver.hpp"
#include "velmora/support/base64.hpp"
#include "velmora/support/call_settings.hpp"
#include "velmora/support/url_error.hpp"

namespace velmora::LLM {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Reading;
using testing::Reply;

// The limit that most timing tests here set. The expected messages spell it out as "1500 ms", so a
// change here has to be made in those texts too.
constexpr auto kTimeout = 1500ms;
constexpr auto kSlack = 1500ms;  // what the exchange itself may take on a loaded machine

// Makes whole replies and streams fail alike: failureOf times a call and catches what it throws,
// and readStream throws the error that reading a stream only reports. One timing check then serves
// both kinds.
class CallSettingsTest : public testing::StreamingOpenAITest {
 protected:
  // Runs before each test and leaves one request in the server's count, so the tests of this
  // fixture compare with a count taken beforehand and not with absolute numbers.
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
  // Catches URLError and nothing else: an error of another type leaves the function and fails the
  // test through the framework. A call that returns is noted as a non-fatal failure, so the caller
  // still gets a result and has to assert that its error is set.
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
    // readAll keeps the stream's error beside the elements instead of throwing it, so without this
    // line failureOf would take a timed-out stream for a success.
    if (read.error) std::rethrow_exception(read.error);
  }
};

// The server stays silent for 20 s, far beyond the upper bound of 3000 ms, so a call that ignored
// its limit would fail the timing check. In the last case the process allows 60 s, so an end at
// 1500 ms can only come from the call's own value.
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
    // Declared inside the loop so that a case's defaults end with its iteration and the next case
    // does not start under them. It stays empty for a case that leaves the process's settings
    // alone.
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

// The server sends nothing for 1500 ms, three times the process's 500 ms and well within the
// call's 10 s. The answer arrives only if the call's value replaces the process's; taking the
// shorter of the two would end the stream at 500 ms.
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
  // Shows that the pause really happened: an answer that came at once would pass the two checks
  // above without testing a timeout.
  EXPECT_GE(Clock::now() - start, kTimeout);
}

// Each comment counts as data, so only a limit on the whole exchange can end this stream. It is
// set by the call, by the process, and by both, where the call's 1500 ms has to beat 60 s.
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
    // What came before the deadline is still delivered; the error follows it instead of replacing
    // it.
    EXPECT_EQ(read.elements, std::vector<std::string>{"one"});
    EXPECT_EQ(testing::messageOf(read.error), "timed out: no whole reply within 1500 ms");
    EXPECT_GE(elapsed, kTimeout);
    EXPECT_LT(elapsed, kTimeout + kSlack);
  }
}

// The image generation and the three moderation operations, each called with a call's own options.
struct EndpointCall {
  const char* name;
  const char* path;
  std::string answer;  // the body of a 200 reply
  std::function<void(const CallOptions& options)> call;
  CallOptions timeout;  // a timeout of the call's, which ends it at 1500 ms
  // Has to fit the limit set in timeout: an inactivity timeout reports that no data was received,
  // a deadline that no whole reply came.
  const char* timedOut;
};

// Two of the operations are timed out by inactivity and two by the deadline, so both limits are
// shown to get through, though no single operation is tried with both.
TEST_F(CallSettingsTest, ImageGenerationAndModerationTakeTheirCallsOwnHeadersRetriesAndTimeouts) {
  const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
  const auto moderated = testing::readReferenceFile("recorded-streams/moderation-omni-text-image.json");
  const std::vector<EndpointCall> calls{
      {"generateImage", "/v1/images/generations",
       testing::readReferenceFile("recorded-streams/images-generations-gpt-image-1.json"),
       [this](const CallOptions& options) { openAI.generateImage("A fox", {.request = options}); },
       {.inactivityTimeout = kTimeout}, "no data received for 1500 ms"},
      {"moderateText", "/v1/moderations", moderated,
       [this](const CallOptions& options) { OpenAI::Moderation::moderateText(*provider, "hi", options); },
       {.deadline = kTimeout}, "no whole reply within 1500 ms"},
      {"moderateImage", "/v1/moderations", moderated,
       [this, &png](const CallOptions& options) { OpenAI::Moderation::moderateImage(*provider, png, options); },
       {.inactivityTimeout = kTimeout}, "no data received for 1500 ms"},
      {"moderateTextAndImages", "/v1/moderations", moderated,
       [this](const CallOptions& options) { OpenAI::Moderation::moderateTextAndImages(*provider, {}, options); },
       {.deadline = kTimeout}, "no whole reply within 1500 ms"},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.name);
    // A 503 first: the call's policy sends it again, with the call's headers each time.
    std::atomic<int> served{0};
    // The handler refers to this iteration's counter and call. The stalling reply registered
    // further down takes its place before they go out of scope, so that order has to stay.
    server.on("POST", call.path, [&served, &call](const testing::RecordedRequest&) {
      return served++ == 0 ? Reply::json(503, "{}") : Reply::json(200, call.answer);
    });
    const auto before = server.requestCount();
    call.call({.headers = std::map<std::string, std::string>{{"X-Trace", "t1"}},
               .retryPolicy = RetryPolicy{.initialDelay = 10ms}});
    const auto requests = server.requests();
    // Two more requests are the 503 and its one retry. The loop below then looks only at these
    // two, past the warm-up and the earlier operations.
    ASSERT_EQ(requests.size(), before + 2);
    for (std::size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i].header("X-Trace"), "t1");
    // Without them, once and no extra header.
    served = 0;
    // With the counter back at zero the first answer is a 503 again, and without a policy that
    // refusal is final: the 200 that a second request would get is not asked for.
    EXPECT_THROW(call.call({}), URLError);
    ASSERT_EQ(server.requestCount(), before + 3);
    EXPECT_EQ(server.requests().back().header("X-Trace"), std::nullopt);

    // The call's timeout ends it long before the process's 60 s would.
    server.on("POST", call.path, Reply().stall(20s));
    const auto failure = failureOf([&] { call.call(call.timeout); });
    ASSERT_TRUE(failure.error);
    EXPECT_EQ(failure.error->code(), URLError::Code::timedOut);
    EXPECT_EQ(failure.error->detail(), call.timedOut);
    EXPECT_GE(failure.elapsed, kTimeout);
    EXPECT_LT(failure.elapsed, kTimeout + kSlack);
  }
}

}  // namespace
}  // namespace velmora::LLM

namespace velmora::LLM {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using testing::Reading;
using testing::Reply;

// A whole answer "ok" with the cost token "ct".
std::string answerBody() {
  // In these braces a list of pairs that start with a string becomes an object and other lists
  // become arrays. The extra pair round the content therefore makes an array of one part.
  const json output = json::array({{{"id", "m1"},
                                    {"type", "message"},
                                    {"status", "completed"},
                                    {"role", "assistant"},
                                    {"content", {{{"type", "output_text"}, {"text", "ok"}}}}}});
  // The response object inside the streamed completed event serves as a whole reply's body, so
  // both kinds of answer come from one helper.
  auto body = json::parse(testing::completedEvent("ct", output)).at("response");
  body["status"] = "completed";
  return body.dump();
}

const std::string kRateLimited = R"({"error":{"message":"Rate limit reached","type":"requests","code":"rate_limit_exceeded"}})";

// There is no warm-up here, so a test's first call is the server's first request and counts can be
// absolute until a test loops over cases.
class RetryTest : public testing::StreamingOpenAITest {
 protected:
  // The first `refusals` requests get `refusal`, the later ones `answer`.
  void refuseThenAnswer(int refusals, Reply refusal, Reply answer = Reply::json(200, answerBody())) {
    // With two refusals, requests 0 and 1 are refused and request 2 is answered. Registering does
    // not set the counter back: a test that calls this again has to zero served_ first, or the
    // refusals would count as already spent.
    server.on("POST", "/v1/responses", [this, refusals, refusal, answer](const testing::RecordedRequest&) {
      return served_++ < refusals ? refusal : answer;
    });
  }
  // The debug lines of the retries that `log` caught.
  static std::vector<std::string> retryLines(const testing::LogCapture& log) {
    std::vector<std::string> retries;
    for (const auto& message : log.messages("Velmora")) {
      if (message.find("retry") != std::string::npos) retries.push_back(message);
    }
    return retries;
  }
  // Those of two retries after a 429 that asked for 300 ms.
  std::vector<std::string> twoRetriesAfter429() const {
    const auto url = server.baseURL() + "/v1/responses";
    return {"HTTP POST " + url + ": status 429, retry 1 of 2 in 300 ms",
            "HTTP POST " + url + ": status 429, retry 2 of 2 in 300 ms"};
  }
  // Atomic because the server's handler counts on a thread other than the test's, which sets it
  // back between cases.
  std::atomic<int> served_{0};
};

// Two waits of 300 ms make at least 600 ms, and the lower bound allows for no jitter: a wait named
// by the server is kept in full, while a backoff may be shortened. Three requests are two refusals
// and the answer.
TEST_F(RetryTest, RefusalsThatMayPassAreRetriedAfterTheServersWaitAndTheAnswerIsAccountedOnce) {
  const testing::LogCapture log;
  refuseThenAnswer(2, Reply::json(429, kRateLimited).header("retry-after-ms", "300"));
  const auto start = Clock::now();
  EXPECT_EQ(openAI.prompt("Hi", {.request = {.retryPolicy = RetryPolicy{.retries = 2}}}), "ok");
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(server.requestCount(), 3U);
  EXPECT_GE(elapsed, 600ms);
  EXPECT_LT(elapsed, 600ms + testing::budget(1500ms));
  // The credential of a retried refusal is sent again, not handed back; the answer's token once.
  EXPECT_TRUE(provider->reused().empty());
  EXPECT_EQ(provider->costTokens(), std::vector<std::string>{"ct"});
  EXPECT_EQ(retryLines(log), twoRetriesAfter429());
}

// A wait from the server that is too long for the policy, here 3600 s, is replaced by the backoff;
// it neither makes the refusal final nor holds the call up.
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
  // The backoff of 400 ms may lose a quarter to jitter, 400 × (1 − 0.25) = 300 ms, which is the
  // least that the backoff cases wait. The server's 0.4 s is kept as a full 400 ms.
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
    EXPECT_LT(elapsed, 400ms + testing::budget(1500ms));
  }
}

TEST_F(RetryTest, SpentRetriesEndWithTheLastRefusalHandedBackOnceAndOtherStatusesAreNotRetried) {
  // Three retries make four requests, and ten refusals outlast them, so the call has to end on a
  // refusal.
  refuseThenAnswer(10, Reply::json(429, kRateLimited).header("retry-after-ms", "10"));
  try {
    openAI.prompt("Hi", {.request = {.retryPolicy = RetryPolicy{.retries = 3}}});
    ADD_FAILURE() << "no error";
  } catch (const OpenAIError& error) {
    EXPECT_EQ(error.kind(), OpenAIError::Kind::rateLimitExceeded);
  }
  EXPECT_EQ(server.requestCount(), 4U);
  // One credential for four refused requests: it is handed back when the call gives up, not at
  // each refusal.
  EXPECT_EQ(provider->reused().size(), 1U);

  for (const int status : {400, 401, 404}) {
    SCOPED_TRACE(status);
    served_ = 0;
    // Only the first request is refused. A retry by mistake would get the answer, so the call
    // would not throw and the count would be one too high.
    refuseThenAnswer(1, Reply::json(status, "{}"));
    const auto before = server.requestCount();
    EXPECT_THROW(openAI.prompt("Hi", {.request = {.retryPolicy = RetryPolicy{}}}), URLError);
    EXPECT_EQ(server.requestCount(), before + 1);
  }
}

// The counts run on through the test: 1 request without a policy, 1 + 2 more under the process's
// policy (4), 1 when the call asks for no retries (5), 1 for a stream without a policy (6) and 3
// for a stream with its own (9).
TEST_F(RetryTest, OffByDefaultTheProcesssPolicyAppliesAndTheCallsWins) {
  refuseThenAnswer(100, Reply::json(500, "{}"));
  EXPECT_THROW(openAI.prompt("Hi"), URLError);
  EXPECT_EQ(server.requestCount(), 1U);
  {
    const testing::ScopedCallSettings defaults({.retryPolicy = RetryPolicy{.retries = 2, .initialDelay = 10ms}});
    EXPECT_THROW(openAI.prompt("Hi"), URLError);
    EXPECT_EQ(server.requestCount(), 4U);
    // Zero retries is a value of its own, unlike leaving the policy out: it switches off what the
    // process would apply.
    EXPECT_THROW(openAI.prompt("Hi", {.request = {.retryPolicy = RetryPolicy{.retries = 0}}}), URLError);
    EXPECT_EQ(server.requestCount(), 5U);
  }
  // A stream likewise.
  EXPECT_NE(testing::readAll<std::string>(openAI.stream("Hi"), testing::Reading::pull).error, nullptr);
  EXPECT_EQ(server.requestCount(), 6U);
  const auto read = testing::readAll<std::string>(
      openAI.stream("Hi", {.request = {.retryPolicy = RetryPolicy{.retries = 2, .initialDelay = 10ms}}}),
      testing::Reading::pull);
  EXPECT_NE(read.error, nullptr);
  EXPECT_EQ(server.requestCount(), 9U);
}

TEST_F(RetryTest, ANewConnectionIsTriedAfterTheBackoffWithItsJitter) {
  // Started only to get an address and then stopped, so that connecting there fails. With no
  // server left to count requests, the elapsed time has to show the retries.
  testing::LocalServer gone;
  const std::string address = gone.baseURL();
  gone.stop();
  const testing::ScopedOpenAIBaseURL nowhere(address);
  const RequestOptions retried{.retryPolicy = RetryPolicy{.retries = 2, .initialDelay = 200ms}};
  const std::vector<std::pair<const char*, std::function<void()>>> calls{
      {"a whole reply", [&] { openAI.prompt("Hi", {.request = retried}); }},
      {"a stream", [&] {
         const auto read = testing::readAll<std::string>(openAI.stream("Hi", {.request = retried}), testing::Reading::pull);
         if (read.error) std::rethrow_exception(read.error);
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    const auto start = Clock::now();
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const URLError& error) {
      EXPECT_EQ(error.code(), URLError::Code::cannotConnectToHost);
    }
    // 200 ms then 400 ms, each shortened by up to a quarter.
    const auto elapsed = Clock::now() - start;
    // The shortest waits are 150 ms + 300 ms = 450 ms. One retry alone would wait 200 ms at most,
    // so reaching the bound takes both.
    EXPECT_GE(elapsed, 450ms);
    EXPECT_LT(elapsed, 600ms + testing::budget(1500ms));
  }
}

// A streamed answer "ok" with the cost token "ct", whose image call drew one partial image.
const Bytes kPartialImage{1, 2, 3};
// One answer serves text and image operations alike: each delivers its own part, the text "ok" or
// the partial image, and passes over the other.
testing::Reply answerStream() {
  return testing::eventStream({testing::deltaEvent("ok"), testing::partialImageEvent(0, base64Encode(kPartialImage)),
                               testing::completedEvent("ct")});
}

// Each streamed operation, reading its stream of `prompt` to the end under `request`: what it delivered,
// as text; and how many cost tokens its answer hands to the provider (the plain text streams account
// nothing).
struct StreamedOperation {
  const char* name;
  std::function<std::string(const std::string& prompt, const RequestOptions& request)> read;
  std::size_t costTokens = 1;
};

// The text and image operations keep a reference to openAI, so the list must not outlive it; the
// driver's operation shares ownership of the provider instead.
std::vector<StreamedOperation> streamedOperations(const OpenAI& openAI, std::shared_ptr<testing::CountingProvider> provider) {
  // Generic over the element type, as it serves texts and images. It throws before the elements
  // are looked at, so a failed stream shows its reason and not a wrong number of elements.
  const auto rethrown = [](auto read) {
    if (read.error) std::rethrow_exception(read.error);
    return read.elements;
  };
  return {
      {"a text stream, pulled",
       [&openAI, rethrown](const std::string& prompt, const RequestOptions& request) {
         const auto texts = rethrown(testing::readAll<std::string>(openAI.stream(prompt, {.request = request}), Reading::pull));
         return texts.size() == 1 ? texts[0] : "(" + std::to_string(texts.size()) + " texts)";
       },
       0},
      {"a text stream, pushed",
       [&openAI, rethrown](const std::string& prompt, const RequestOptions& request) {
         const auto texts = rethrown(testing::readAll<std::string>(openAI.stream(prompt, {.request = request}), Reading::push));
         return texts.size() == 1 ? texts[0] : "(" + std::to_string(texts.size()) + " texts)";
       },
       0},
      {"an image stream",
       [&openAI, rethrown](const std::string& prompt, const RequestOptions& request) {
         const auto images = rethrown(testing::readAll<Bytes>(
             openAI.streamImageGeneration(prompt, {.partialImages = 1, .request = request}), Reading::pull));
         return images == std::vector<Bytes>{kPartialImage} ? std::string("ok") : "(" + std::to_string(images.size()) + " images)";
       }},
      {"the streaming driver, which waits for the head",
       [provider, rethrown](const std::string& prompt, const RequestOptions& request) {
         // This path goes round openAI: the request carries its own key, and streaming and the
         // call's settings have to be filled in by hand.
         OpenAI::Responses::Request streamed(Authorization::apiKey("sk-test"), OpenAI::Model::gpt41nano);
         streamed.stream = true;
         streamed.input = OpenAI::Responses::Input::string(prompt);
         streamed.callSettings = {.inactivityTimeout = request.inactivityTimeout, .deadline = request.deadline,
                                  .retryPolicy = request.retryPolicy};
         const auto texts = rethrown(testing::readAll(OpenAI::StreamingResponses::convertEventStreamToStringStream(
                                                          OpenAI::StreamingResponses::submitStreamingRequest(streamed), provider),
                                                      Reading::pull));
         return texts.size() == 1 ? texts[0] : "(" + std::to_string(texts.size()) + " texts)";
       }},
  };
}

TEST_F(RetryTest, EveryStreamIsSentAgainAfterRefusalsBeforeItsFirstEventAndAccountedOnce) {
  for (const auto& operation : streamedOperations(openAI, provider)) {
    SCOPED_TRACE(operation.name);
    const testing::LogCapture log;
    served_ = 0;
    refuseThenAnswer(2, Reply::json(429, kRateLimited).header("retry-after-ms", "300"), answerStream());
    const auto before = server.requestCount();
    // The provider is shared by the operations and its list grows, so each is measured by the
    // difference: 0 for the plain text streams, 1 for the others.
    const auto costTokens = provider->costTokens().size();
    const auto start = Clock::now();
    // The operation's name in the prompt keeps the requests apart; the pulled and the pushed text
    // stream would otherwise send the same one.
    EXPECT_EQ(operation.read(std::string("Hi, ") + operation.name, {.retryPolicy = RetryPolicy{.retries = 2}}), "ok");
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(server.requestCount(), before + 3);
    EXPECT_GE(elapsed, 600ms);
    EXPECT_LT(elapsed, 600ms + testing::budget(1500ms));
    EXPECT_TRUE(provider->reused().empty());
    EXPECT_EQ(provider->costTokens().size(), costTokens + operation.costTokens);
    EXPECT_EQ(retryLines(log), twoRetriesAfter429());
  }
}

TEST_F(RetryTest, AStreamIsSentAgainOnlyUntilAnEventHasBeenDelivered) {
  const auto delta = testing::sseBody({testing::deltaEvent("one")});
  struct Case {
    const char* name;
    Reply first;
    std::size_t requests;
    std::vector<std::string> texts;
    std::string ending;  // the message of the error the stream ends with, "" for none
  };
  // The line is drawn at the first delivered event, not at the reply's head: a 200 with nothing
  // but a comment is still sent again, while one delta makes the loss final. Sending again after
  // that would give the consumer the start of an answer twice.
  const std::vector<Case> cases{
      {"503", Reply::json(503, "{}"), 2, {"ok"}, ""},
      {"the connection dropped after the head", Reply().contentType("text/event-stream").closeConnection(), 2, {"ok"}, ""},
      {"a body without an event", testing::eventStream({}), 2, {"ok"}, ""},
      {"a comment, then the connection dropped",
       Reply().contentType("text/event-stream").chunk(": keep-alive\n\n").closeConnection(), 2, {"ok"}, ""},
      {"a delta, then the connection dropped", Reply().contentType("text/event-stream").chunk(delta).closeConnection(),
       1, {"one"}, "network connection lost"},
      {"a delta, then the body's end", testing::eventStream({testing::deltaEvent("one")}), 1, {"one"},
       "network connection lost"},
      {"400, which is final", Reply::json(400, R"({"error":{"message":"bad"}})"), 1, {}, "bad server response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    served_ = 0;
    refuseThenAnswer(1, c.first, testing::eventStream({testing::deltaEvent("ok"), testing::completedEvent("ct")}));
    const auto before = server.requestCount();
    const auto read = testing::readAll<std::string>(
        openAI.stream(std::string("Hi, ") + c.name, {.request = {.retryPolicy = RetryPolicy{.initialDelay = 10ms}}}),
        Reading::pull);
    EXPECT_EQ(server.requestCount(), before + c.requests);
    EXPECT_EQ(read.elements, c.texts);
    // Compares only as many characters as the expected ending has. An empty ending therefore
    // matches any message, which is why the next line checks that an error is there exactly when
    // one is expected.
    EXPECT_EQ(testing::messageOf(read.error).substr(0, c.ending.size()), c.ending);
    EXPECT_EQ(read.error != nullptr, !c.ending.empty());
  }
}

TEST_F(RetryTest, ACancelledStreamDoesNotWaitForItsRetry) {
  const testing::LogCapture log;
  // The 30 s wait is far beyond the test's own limits and yet accepted by the default policy, so
  // the stream is still waiting when it is cancelled.
  refuseThenAnswer(1, Reply::json(429, kRateLimited).header("Retry-After", "30"), answerStream());
  auto stream = openAI.stream("Hi", {.request = {.retryPolicy = RetryPolicy{}}});
  // The log tells that the refusal has come and the wait has begun; cancelling earlier would test
  // an ordinary cancel and not one during the wait.
  const auto waiting = [&] {
    const auto retries = retryLines(log);
    return !retries.empty() && retries.front().ends_with("retry 1 of 2 in 30000 ms");
  };
  // Polling stops at a limit, so a retry that is never announced fails the assertion below instead
  // of hanging the test.
  const auto giveUp = Clock::now() + testing::budget(5s);
  while (!waiting() && Clock::now() < giveUp) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(waiting());
  stream.cancelRequest();
  // The waiting transfer ends at once, never sent.
  const auto cancelled = [&] {
    for (const auto& message : log.messages("Velmora")) {
      if (message.find(": failed after ") != std::string::npos && message.ends_with(": cancelled")) return true;
    }
    return false;
  };
  const auto cancelledBy = Clock::now() + testing::budget(5s);
  while (!cancelled() && Clock::now() < cancelledBy) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(cancelled());
  // Read only after the cancel, the stream ends without elements and does not sit out the 30 s.
  EXPECT_TRUE(testing::readAll<std::string>(std::move(stream), Reading::pull).elements.empty());
  EXPECT_EQ(server.requestCount(), 1U);
}

}  // namespace
}  // namespace velmora::LLM
