/*
 * Checks what follows when a server refuses the "exclude" body key: the request goes once more
 * without it, and the base address is remembered as one that gets the public format. StrictServer
 * plays such a server and records what it was sent, while the Operation table runs the same checks
 * through a whole answer, a pulled stream and a pushed stream. The format, the base address and
 * the memory of earlier refusals are not tied to one OpenAI object, so each case first resets the
 * format, then starts its server and points the base address at it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/counting_provider.hpp"
#include "testing/local_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "testing/sse_events.hpp"
#include "testing/stream_reading.hpp"
#include "velmora/openai/base_url.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/openai/openai_error.hpp"
#include "velmora/rest/responses.hpp"
#include "velmora/streaming/streaming_driver.hpp"
#include "velmora/support/url_error.hpp"

namespace velmora::LLM {
namespace {

using nlohmann::json;
using testing::Reading;
using testing::Reply;

// "Unknown parameter: 'exclude'." as OpenAI's public API words it.
json unknownParameter(const std::string& key) {
  // The key stands in both "message" and "param", so a refusal of "exclude" names it twice; the
  // cases further down also try replies that name it in one place only.
  return {{"error",
           {{"message", "Unknown parameter: '" + key + "'."},
            {"type", "invalid_request_error"},
            {"param", key},
            {"code", "unknown_parameter"}}}};
}

// A stand-in for a server that speaks only the public API: a body key it does not know is refused the
// way OpenAI refuses one; anything else gets the answer "Hi there", without a cost token (which only
// the relay sends), whole or as an event stream.
class StrictServer {
 public:
  // The default set lacks "exclude", so a request in the relay format is refused and one in the
  // public format answered. The set is moved into the handler, which keeps it for as long as it is
  // registered.
  explicit StrictServer(std::set<std::string> known = {"input", "instructions", "model", "stream"}) {
    server.on("POST", "/v1/responses", [known = std::move(known)](const testing::RecordedRequest& request) {
      // Has to be a named variable: items() only refers to the object it walks.
      const json body = request.json();
      // The keys come in sorted order, so with several unknown ones the alphabetically first is
      // named in the refusal.
      for (const auto& [key, value] : body.items()) {
        if (!known.contains(key)) return Reply::json(400, unknownParameter(key).dump()).header("x-request-id", "req_refused");
      }
      // A missing "stream" counts as false and gets the whole answer.
      if (body.value("stream", false)) {
        return testing::eventStream({testing::deltaEvent("Hi there"), testing::completedEvent(std::nullopt)});
      }
      // In "output" and "content" the outermost braces of the value make an array with one object
      // in it; with one level fewer, the key and value pairs would form the object itself.
      return Reply::json(200, json{{"id", "resp_1"},
                                   {"object", "response"},
                                   {"status", "completed"},
                                   {"model", "gpt-4.1-nano"},
                                   {"usage",
                                    {{"input_tokens", 1},
                                     {"input_tokens_details", {{"cached_tokens", 0}}},
                                     {"output_tokens", 2},
                                     {"output_tokens_details", {{"reasoning_tokens", 0}}},
                                     {"total_tokens", 3}}},
                                   {"output", {{{"id", "msg_1"},
                                                {"type", "message"},
                                                {"status", "completed"},
                                                {"role", "assistant"},
                                                {"content", {{{"type", "output_text"}, {"annotations", json::array()},
                                                              {"text", "Hi there"}}}}}}}}
                                  .dump());
    });
  }

  // Whether each request so far held "exclude".
  std::vector<bool> sentExclude() const {
    // In order of arrival and with refused requests included: a refusal and its resend read {true,
    // false}.
    std::vector<bool> sent;
    for (const auto& request : server.requests()) sent.push_back(request.json().contains("exclude"));
    return sent;
  }

  testing::LocalServer server;
};

struct Operation {
  const char* name;
  // Takes the provider beside the OpenAI object because submitSimpleStreaming is static and has to
  // be given one.
  std::function<std::string(const OpenAI&, const std::shared_ptr<testing::CountingProvider>&)> run;
};

// Rethrows the stream's error before joining the pieces, so a broken stream throws as a whole call
// does and its partial text is dropped. EXPECT_ANY_THROW below depends on this.
std::string textOf(testing::Delivered<std::string> delivered) {
  if (delivered.error) std::rethrow_exception(delivered.error);
  std::string text;
  for (const auto& piece : delivered.elements) text += piece;
  return text;
}

// A whole answer, and streams of both kinds whose missing cost token may be a soft assertion.
const std::vector<Operation> operations{
    {"prompt", [](const OpenAI& ai, const auto&) { return ai.prompt("Hi", "Be brief.", std::nullopt); }},
    {"stream", [](const OpenAI& ai, const auto&) {
       return textOf(testing::readAll<std::string>(ai.stream("Hi", "Be brief.", std::nullopt), Reading::pull));
     }},
    {"submitSimpleStreaming", [](const OpenAI&, const auto& provider) {
       // Goes without the OpenAI object, so the resend has to work for this direct call too.
       return textOf(testing::readAll(OpenAI::Responses::submitSimpleStreaming("Hi", provider, OpenAI::Model::gpt41nano,
                                                                               "Be brief."),
                                      Reading::push));
     }},
};

TEST(WireFormatFallback, ARefusedExcludeIsSentOnceMoreInThePublicFormatWhichTheBaseAddressKeeps) {
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.name);
    const testing::ScopedWireFormat automatic(std::nullopt);  // and forgets what servers answered before
    StrictServer strict;
    // This base address ends in "/v1" while the later tests give none, and the requests reach
    // /v1/responses either way.
    const testing::ScopedOpenAIBaseURL baseURL(strict.server.baseURL() + "/v1");
    const auto provider = std::make_shared<testing::CountingProvider>();
    const OpenAI openAI(std::nullopt, provider);
    const testing::LogCapture capture;

    EXPECT_EQ(operation.run(openAI, provider), "Hi there");
    // One call, two requests: the first is refused for "exclude", the second goes without it.
    EXPECT_EQ(strict.sentExclude(), (std::vector<bool>{true, false}));
    // A different kind of call, for two of the operations, yet it profits from what the first one
    // learned: it adds a single request without "exclude", as does the repeated operation after
    // it, which makes four in all.
    EXPECT_EQ(openAI.prompt("Hi", "Be brief.", std::nullopt), "Hi there");
    EXPECT_EQ(operation.run(openAI, provider), "Hi there");
    EXPECT_EQ(strict.sentExclude(), (std::vector<bool>{true, false, false, false}));
    // Asks about another endpoint than the one that refused, since the format is remembered for
    // the base address and not for the path.
    EXPECT_EQ(openAIWireFormat(URL(strict.server.url("/v1/moderations"))), WireFormat::public_);

    // Said once, as a debug line; a server in the public format sends no cost token, which is normal.
    const auto general = capture.messages("Velmora");
    // Four requests but one refusal, so the line must appear once; a second one would mean that
    // the memory was not used.
    EXPECT_EQ(std::count_if(general.begin(), general.end(),
                            [](const std::string& line) { return line.find("refused \"exclude\"") != std::string::npos; }),
              1);
    EXPECT_THAT(general, ::testing::Contains("The server at 127.0.0.1 refused \"exclude\": the request goes again in the "
                                             "public wire format, which that base address gets from now on"));
    EXPECT_THAT(capture.messages("Assert"), ::testing::IsEmpty());
    EXPECT_EQ(provider->costTokens().size(), 0u);

    // Another base address, even on the same host, keeps the automatic choice.
    const testing::LocalServer other;
    // Nothing was sent to this server, and only its port sets it apart from the first, so the port
    // is part of what is remembered.
    EXPECT_EQ(openAIWireFormat(URL(other.url("/v1/responses"))), WireFormat::relay);
  }
}

TEST(WireFormatFallback, OnlyARefusalNamingExcludeOfAnAutomaticRelayRequestIsSentAgain) {
  const auto refusal = unknownParameter("exclude").dump();
  struct Case {
    const char* name;
    // Empty leaves the choice automatic, the only setting in which a refusal may change the
    // format.
    std::optional<WireFormat> chosen;
    int status;
    std::string body;
    // 2 where the refusal leads to a resend, 1 where it is final. The check of the remembered
    // format is derived from this number too.
    std::size_t requests;
  };
  // The key may be named in "param", in a message inside "error" or at the top, or in an "error"
  // that is plain text, but only as a whole word, which "excluded_words" is not. Status 422 shows
  // that the same body counts only with 400. One body needs the R"x( delimiter because it contains
  // the characters that would end a plain raw string.
  const std::vector<Case> cases{
      {"OpenAI's refusal", std::nullopt, 400, refusal, 2},
      {"a message naming it", std::nullopt, 400, R"({"error":{"message":"Unrecognized request argument supplied: exclude"}})", 2},
      {"a message at the top",
       std::nullopt, 400, R"x({"object":"error","message":"extra inputs are not permitted: ('body', 'exclude')","code":400})x", 2},
      {"an error that is a text", std::nullopt, 400, R"({"error":"unknown field `exclude`"})", 2},
      {"the relay chosen by the host", WireFormat::relay, 400, refusal, 1},
      {"another status", std::nullopt, 422, refusal, 1},
      {"another parameter", std::nullopt, 400, unknownParameter("instructions").dump(), 1},
      {"a word holding it", std::nullopt, 400, R"({"error":{"message":"excluded_words is too long"}})", 1},
  };
  const std::vector<Operation> failing{operations[0], operations[1]};  // a whole answer and a stream
  for (const auto& c : cases) {
    for (const auto& operation : failing) {
      SCOPED_TRACE(std::string(c.name) + ", " + operation.name);
      // Set anew for each operation as well, or the stream would start with what the whole answer
      // had just learned.
      const testing::ScopedWireFormat chosen(c.chosen);
      testing::LocalServer server;
      // Refused again without "exclude", so that every case ends in an error.
      server.on("POST", "/v1/responses", [&](const testing::RecordedRequest& request) {
        // For OpenAI's refusal this gives a 400 that names "exclude", then a 400 that names
        // "input" for the resend. The second one no longer concerns "exclude", so there is no
        // third request.
        return Reply::json(c.status, request.json().contains("exclude") ? c.body : unknownParameter("input").dump());
      });
      const testing::ScopedOpenAIBaseURL baseURL(server.baseURL());
      const auto provider = std::make_shared<testing::CountingProvider>();
      EXPECT_ANY_THROW(operation.run(OpenAI(std::nullopt, provider), provider));
      EXPECT_EQ(server.requestCount(), c.requests);
      // The public format is remembered although the resend failed as well: the refusal decides,
      // not the success of the second request.
      EXPECT_EQ(openAIWireFormat(URL(server.url("/v1/responses"))),
                c.requests == 2 ? WireFormat::public_ : WireFormat::relay);
    }
  }
}

// The refusal that is not resent reaches the host as any refusal does: the whole call's as the server's
// error, the stream's as a bad server response with the server's message and request id.
TEST(WireFormatFallback, ARelayChosenByTheHostIsNeverChanged) {
  const testing::ScopedWireFormat relay(WireFormat::relay);
  StrictServer strict;
  const testing::ScopedOpenAIBaseURL baseURL(strict.server.baseURL());
  const auto provider = std::make_shared<testing::CountingProvider>();
  const OpenAI openAI(std::nullopt, provider);
  try {
    // The call fails after its single request, with the code, message and id that StrictServer put
    // into the refusal.
    openAI.prompt("Hi", "", std::nullopt);
    ADD_FAILURE() << "no error";
  } catch (const OpenAIError& error) {
    EXPECT_EQ(error, OpenAIError::error("unknown_parameter", "Unknown parameter: 'exclude'."));
    EXPECT_EQ(error.requestID(), "req_refused");
  }
  const auto streamed = testing::readAll<std::string>(openAI.stream("Hi", "", std::nullopt), Reading::pull);
  EXPECT_TRUE(testing::endedWith(streamed.error, URLError::rejectedReply(400, "Unknown parameter: 'exclude'.")));
  // One request for each call, both with "exclude": the refused first call did not change the
  // format of the second.
  EXPECT_EQ(strict.sentExclude(), (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace velmora::LLM
