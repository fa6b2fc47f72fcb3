/*
 * Checks how a request record becomes one HTTP POST and how the reply becomes a decoded record or
 * an error. The Submit tests register a reply on a LocalServer, call OpenAI::submit with a
 * recording provider, then compare what the server received and what the provider was told. The
 * small records at the top play the request and reply types, one reply with post-processing and
 * one without. The CallPolicy tests send nothing: they compute transfer settings from a policy,
 * the relay switch and the call settings. Those settings and the environment variables outlive a
 * single call, so scoped objects hold them.
 */
#include "velmora/openai/openai_transport.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/counting_provider.hpp"
#include "testing/error_replies.hpp"
#include "testing/local_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "transport/call_policy.hpp"
#include "velmora/detail/openai/openai_transport.hpp"
#include "velmora/openai/openai_error.hpp"
#include "velmora/support/url_error.hpp"

namespace velmora::LLM {
// Records of the tests' own (outside the anonymous namespace: their operators must have linkage).
namespace transport_test_records {

// A request record.
struct EchoRequest {
  URL endpoint;
  Authorization authorization = Authorization::apiKey("sk-test");
  std::string prompt = "hello";

  friend bool operator==(const EchoRequest&, const EchoRequest&) = default;
  // Hashes the prompt alone. Requests that differ only in endpoint or credential share a hash
  // though they compare unequal, which a hash allows; equal requests still hash equal.
  std::size_t hashValue() const { return std::hash<std::string>{}(prompt); }
};
// The keys are written out of order on purpose: nlohmann::json sorts object keys, so the body goes
// out as input, model, prompt, with "a" before "z". The first test compares that exact text.
void to_json(nlohmann::json& json, const EchoRequest& request) {
  json = nlohmann::json{{"prompt", request.prompt}, {"model", "m"}, {"input", {{"z", 1}, {"a", 2}}}};
}

// A reply record without post-processing.
struct Answer {
  std::string text;
};
// Other keys are ignored; a missing "text" makes at() throw out_of_range, which
// DecodingErrorsPassUnchanged expects to see outside submit.
void from_json(const nlohmann::json& json, Answer& answer) { answer.text = json.at("text").get<std::string>(); }

// A reply record whose post-processing reports a cost token, as the Responses reply does.
struct CostedAnswer {
  std::string text;
  std::string costToken;
  // Does not catch what the provider throws, so a refused cost token leaves through
  // OpenAI::submit.
  void postProcess(const EchoRequest&, Authorization::AuthorizationProvider& provider) const { provider.submit(costToken); }
};
void from_json(const nlohmann::json& json, CostedAnswer& answer) {
  answer.text = json.at("text").get<std::string>();
  answer.costToken = json.at("cost_token").get<std::string>();
}

}  // namespace transport_test_records

namespace {

using namespace transport_test_records;
using testing::LocalServer;
using testing::Reply;
using testing::ScopedEnv;
using Bundle = Authorization::PrivateAccessTokenBundle;

static_assert(OpenAIResponse<Answer>);
// EchoRequest can be written as JSON but not read, and a reply must be readable.
static_assert(!OpenAIResponse<EchoRequest>);  // no from_json
static_assert(HasPostProcessing<CostedAnswer, EchoRequest>);
static_assert(!HasPostProcessing<Answer, EchoRequest>);

// Records every call the library makes on it; submit never asks it for a credential.
using RecordingProvider = testing::CountingProvider;

// GoogleTest builds a new fixture for each test, so the server's recorded requests and the
// provider's lists start empty and the tests can compare absolute counts.
class Submit : public ::testing::Test {
 protected:
  // Names only the endpoint; the credential and the prompt keep the defaults of EchoRequest.
  EchoRequest request(const std::string& path = "/v1/echo") const { return EchoRequest{URL(server.url(path))}; }

  LocalServer server;
  RecordingProvider provider;
};

TEST_F(Submit, PostsTheRecordAndDecodesTheReply) {
  server.on("POST", "/v1/echo", Reply::json(200, R"({"text":"hi","ignored":[1]})"));
  EXPECT_EQ(OpenAI::submit<Answer>(request(), provider).text, "hi");

  const auto received = server.requests();
  // Must be ASSERT: with an empty list the test has to stop before received[0] is read.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].path, "/v1/echo");
  EXPECT_EQ(received[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(received[0].header("Content-Type"), "application/json");
  EXPECT_EQ(received[0].body, R"({"input":{"a":2,"z":1},"model":"m","prompt":"hello"})");
  // Answer has no post-processing, so no cost token is reported, and the credential comes from the
  // request, so the provider is not asked for one.
  EXPECT_TRUE(provider.costTokens().empty());
  EXPECT_TRUE(provider.reused().empty());
  EXPECT_EQ(provider.authorizationRequests(), 0);
}

TEST_F(Submit, SendsPrivateAccessTokenHeaders) {
  server.on("POST", "/v1/echo", Reply::json(200, R"({"text":"hi"})"));
  auto pat = request();
  pat.authorization = Authorization::pat(Bundle("tok\"en", "org-7"));
  OpenAI::submit<Answer>(pat, provider);
  const auto received = server.requests().at(0);
  EXPECT_EQ(received.header("Authorization"), "PrivateToken token=\"tok\"en\"");
  EXPECT_EQ(received.header("Openai-Organization"), "org-7");
}

TEST_F(Submit, AnErrorObjectFailsTheCallWhateverTheStatus) {
  struct Case {
    int status;
    std::string body;
    OpenAIError expected;
  };
  // A string "code" makes the reply an error even with status 200. The rate-limit code is matched
  // by exact case, so "Rate_limit_exceeded" stays an ordinary error, and a rate limit with an
  // empty message equals the one made without a message.
  const std::vector<Case> cases{
      {200, R"({"error":{"message":"m","code":"c"}})", OpenAIError::error("c", "m")},
      {500, R"({"error":{"message":"bad","code":"server_error","type":"t","param":null}})",
       OpenAIError::error("server_error", "bad")},
      {429, R"({"error":{"message":"Please try again in 150ms","code":"rate_limit_exceeded"}})",
       OpenAIError::rateLimitExceeded("Please try again in 150ms")},
      {429, R"({"error":{"message":"","code":"rate_limit_exceeded"}})", OpenAIError::rateLimitExceeded()},
      {200, R"({"error":{"message":"m","code":"Rate_limit_exceeded"}})", OpenAIError::error("Rate_limit_exceeded", "m")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The id contains the body, so it differs from case to case and an id left over from an
    // earlier one would show. The loop counts on a second on() for the same path taking the place
    // of the first.
    server.on("POST", "/v1/echo", Reply::json(c.status, c.body).header("X-Request-Id", "req_" + c.body));
    // A new provider for each case, because its lists are compared whole below.
    RecordingProvider fresh;
    try {
      // CostedAnswer would report a token if post-processing ran, which gives the check for empty
      // costTokens its meaning.
      OpenAI::submit<CostedAnswer>(request(), fresh);
      ADD_FAILURE() << "no error";
    } catch (const OpenAIError& error) {
      EXPECT_EQ(error, c.expected);
      // The std::string makes this compare characters; two plain C strings would compare by
      // address.
      EXPECT_EQ(error.what(), std::string(c.expected.what()));
      EXPECT_EQ(error.requestID(), "req_" + c.body);
    }
    EXPECT_TRUE(fresh.costTokens().empty());
    EXPECT_EQ(fresh.authorizationRequests(), 0);
    // Only the rate-limit code hands the request's own credential back, exactly once.
    const bool rateLimited = c.expected.kind() == OpenAIError::Kind::rateLimitExceeded;
    EXPECT_EQ(fresh.reused(), rateLimited ? std::vector{request().authorization} : std::vector<Authorization>{});
  }
}

TEST_F(Submit, WithoutAnErrorObjectOnlyStatus200GoesOnToDecoding) {
  // An error object counts only with a string "code". With null, with none, or with an "error"
  // that is no object, the reply is decoded like any other, and its "text" is returned.
  for (const auto& [status, body, text] : {
           std::tuple{200, R"({"error":{"message":"m","code":null},"text":"null code"})", "null code"},
           std::tuple{200, R"({"error":{"message":"m"},"text":"no code"})", "no code"},
           std::tuple{200, R"({"error":"flat","text":"not an object"})", "not an object"},
       }) {
    SCOPED_TRACE(body);
    server.on("POST", "/v1/echo", Reply::json(status, body));
    EXPECT_EQ(OpenAI::submit<Answer>(request(), provider).text, text);
  }
}

// A refusal with an error object fails as the server's error; one without (its "code" null or missing,
// or no JSON at all) is a bad server response that carries the status and the server's message.
TEST_F(Submit, AnyOtherStatusIsTheServersErrorOrABadServerResponseWithTheStatusAndMessage) {
  std::vector<testing::ErrorReply> cases = testing::errorReplies();
  // An empty code means a URLError is expected, an empty message that the server gave none. The
  // 201 and 204 cases show that success statuses other than 200 are refused too, even with a body
  // that would decode.
  cases.push_back({"no code", 404, R"({"error":{"message":"m"}})", std::nullopt, "m"});
  cases.push_back({"created", 201, R"({"text":"created"})", std::nullopt, std::nullopt});
  cases.push_back({"no content", 204, "", std::nullopt, std::nullopt});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every other reply carries a request id, which the error then carries too.
    const bool identified = (&c - cases.data()) % 2 == 0;
    // The index comes from the address of c within the vector, so the loop has to bind c by
    // reference; a copy would give a meaningless difference. Index 0 gets an id, index 1 none, and
    // the error must then have none either.
    const std::optional<std::string> requestID = identified ? std::optional(std::string("req_") + c.what) : std::nullopt;
    auto reply = Reply::json(c.status, c.body);
    if (requestID) reply.header("x-request-id", *requestID);
    server.on("POST", "/v1/echo", reply);
    try {
      OpenAI::submit<Answer>(request(), provider);
      ADD_FAILURE() << "no error";
    } catch (const OpenAIError& error) {
      // Must be ASSERT, since the next line dereferences c.code.
      ASSERT_TRUE(c.code.has_value());
      EXPECT_EQ(error, OpenAIError::error(*c.code, c.message.value()));
      EXPECT_EQ(error.requestID(), requestID);
    } catch (const URLError& error) {
      EXPECT_FALSE(c.code.has_value());
      EXPECT_EQ(error, URLError::rejectedReply(c.status, c.message));
      EXPECT_EQ(error.httpStatus(), c.status);
      EXPECT_EQ(error.requestID(), requestID);
    }
  }
  EXPECT_TRUE(provider.reused().empty());
}

TEST_F(Submit, DecodingErrorsPassUnchanged) {
  // The two replies fail at different steps: the first is no JSON at all, the second parses but
  // lacks "text".
  server.on("POST", "/v1/echo", Reply::json(200, "not json"));
  EXPECT_THROW(OpenAI::submit<Answer>(request(), provider), nlohmann::json::parse_error);
  server.on("POST", "/v1/echo", Reply::json(200, R"({"other":1})"));
  EXPECT_THROW(OpenAI::submit<Answer>(request(), provider), nlohmann::json::out_of_range);
}

TEST_F(Submit, PostProcessingRunsAfterDecodingAndItsErrorFailsTheCall) {
  server.on("POST", "/v1/echo", Reply::json(200, R"({"text":"t","cost_token":"ct-1"})"));
  EXPECT_EQ(OpenAI::submit<CostedAnswer>(request(), provider).text, "t");
  EXPECT_EQ(provider.costTokens(), std::vector<std::string>{"ct-1"});
  // A type without the step reports nothing.
  EXPECT_EQ(OpenAI::submit<Answer>(request(), provider).text, "t");
  // Still the one token from the first call.
  EXPECT_EQ(provider.costTokens().size(), 1u);

  // The reply decodes as before; only the provider's exception makes this call fail, so the
  // decoded answer is not returned.
  provider.refuseCostTokensWith("provider refused the cost token");
  EXPECT_THROW(OpenAI::submit<CostedAnswer>(request(), provider), std::runtime_error);
}

TEST_F(Submit, RefusesACredentialThatWouldAddHeaderLinesBeforeSendingAnything) {
  auto injected = request();
  // CR LF would end the Authorization line and start a header of its own. The second credential
  // tries the same with a lone LF in the organization.
  injected.authorization = Authorization::apiKey("sk\r\nX-Injected: yes");
  EXPECT_THROW(OpenAI::submit<Answer>(injected, provider), InvalidHeaderError);
  injected.authorization = Authorization::pat(Bundle("t", "org\nX-Injected: yes"));
  EXPECT_THROW(OpenAI::submit<Answer>(injected, provider), InvalidHeaderError);
  // Zero requests shows that the check comes before sending; no reply is registered because none
  // is needed.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Submit, TransportFailuresPassUnchanged) {
  int closedPort = 0;
  {
    // Takes a port the system had free and gives it up at the end of the block, so that nothing
    // listens there when the call is made. The number has to be read while the server lives.
    LocalServer gone;
    closedPort = gone.port();
  }
  EchoRequest unreachable{URL("http://127.0.0.1:" + std::to_string(closedPort) + "/v1/echo")};
  try {
    OpenAI::submit<Answer>(unreachable, provider);
    ADD_FAILURE() << "no error";
  } catch (const URLError& error) {
    EXPECT_EQ(error.code(), URLError::Code::cannotConnectToHost);
  }
}

TEST(CallPolicy, EachPolicyHasItsTimeoutAndTheRelaySwitchReachesPrivateAccessTokenCallsOnly) {
  using detail::CallPolicy;
  const auto key = Authorization::apiKey("k");
  const auto pat = Authorization::pat(Bundle("t", "o"));
  const std::optional<std::chrono::milliseconds> idleLimit = std::chrono::seconds(120);
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    // Made anew in each round, so the switch matches "on" for the checks below.
    const testing::ScopedRelaySwitch relay(on);
    EXPECT_FALSE(detail::bypassesProxy(key));
    EXPECT_EQ(detail::bypassesProxy(pat), on);
    // The comparison covers the whole struct: submitted and streamed calls get 120 seconds of idle
    // time and statusChecked calls no limit, and a deadline that a policy set would fail the test
    // too.
    EXPECT_EQ(detail::transferSettings(CallPolicy::submitted, on),
              (detail::TransferSettings{.idleTimeout = idleLimit, .bypassProxy = on}));
    EXPECT_EQ(detail::transferSettings(CallPolicy::streamed, on),
              (detail::TransferSettings{.idleTimeout = idleLimit, .bypassProxy = on}));
    EXPECT_EQ(detail::transferSettings(CallPolicy::statusChecked, on),
              (detail::TransferSettings{.idleTimeout = std::nullopt, .bypassProxy = on}));
  }
}

TEST(CallPolicy, ACallsSettingsComeBeforeTheProcesssAndBothBeforeThePolicys) {
  using detail::CallPolicy;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    CallSettings processDefault;
    CallSettings call;
    CallPolicy policy;
    detail::TransferSettings expected;
  };
  // Each field is settled on its own: the call's value, else the process's, else the policy's.
  // With only a process deadline of 900 seconds, a submitted call keeps its policy's 120 second
  // idle timeout and gains the deadline.
  const std::vector<Case> cases{
      {"the process's inactivity timeout", {.inactivityTimeout = seconds(600)}, {}, CallPolicy::streamed,
       {.idleTimeout = seconds(600)}},
      {"also where the policy has none", {.inactivityTimeout = seconds(600)}, {}, CallPolicy::statusChecked,
       {.idleTimeout = seconds(600)}},
      {"the call's over the process's", {.inactivityTimeout = seconds(600), .deadline = seconds(900)},
       {.inactivityTimeout = seconds(5), .deadline = seconds(30)}, CallPolicy::submitted,
       {.idleTimeout = seconds(5), .deadline = seconds(30)}},
      {"the process's deadline beside the policy's timeout", {.deadline = seconds(900)}, {}, CallPolicy::submitted,
       {.idleTimeout = seconds(120), .deadline = seconds(900)}},
      {"the call's deadline, no timeout of the policy's", {}, {.deadline = seconds(30)}, CallPolicy::statusChecked,
       {.deadline = seconds(30)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one round, so a default of one case cannot reach the next, such as the last case,
    // which expects none.
    const testing::ScopedCallSettings defaults(c.processDefault);
    EXPECT_EQ(detail::transferSettings(c.policy, false, c.call), c.expected);
  }
}

TEST_F(Submit, TheRelaySwitchKeepsPrivateAccessTokenCallsOffTheProxy) {
  LocalServer proxy;
  server.on("POST", "/v1/echo", Reply::json(200, R"({"text":"direct"})"));
  // A client asks an HTTP proxy for the absolute address, so the proxy's reply is registered under
  // the full URL. The text of the answer then tells which server was reached.
  proxy.on("POST", server.url("/v1/echo"), Reply::json(200, R"({"text":"proxied"})"));
  const ScopedEnv httpProxy("http_proxy", proxy.baseURL());
  // Cleared in both spellings, since an inherited list that names the local host would send calls
  // past the proxy.
  const ScopedEnv noProxy("no_proxy", std::nullopt);
  const ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
  auto pat = request();
  pat.authorization = Authorization::pat(Bundle("t", "o"));

  const testing::ScopedRelaySwitch relay(true);
  EXPECT_EQ(OpenAI::submit<Answer>(pat, provider).text, "direct");
  EXPECT_EQ(OpenAI::submit<Answer>(request(), provider).text, "proxied");
  // The switch is read for each call, so the same request now goes through the proxy.
  OpenAI::disableOrvinRelay = false;
  EXPECT_EQ(OpenAI::submit<Answer>(pat, provider).text, "proxied");
}

}  // namespace
}  // namespace velmora::LLM
