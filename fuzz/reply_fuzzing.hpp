#pragma once

// Drives one reply through OpenAI::process, the path of a plain call: the server error probe, the
// status check, the decoder and its post-processing. The first input byte picks the status (and
// whether the body has the room past its end that the transport leaves), the rest is the body. Besides never crashing, the call keeps to what it promises:
//   - a body holding a server error object fails with OpenAIError, whatever the status; its code
//     "rate_limit_exceeded" as rateLimitExceeded, handing the credential back exactly once;
//   - any other reply whose status is not 200 fails with URLError badServerResponse;
//   - a 200 reply gives a value or fails with the decoder's error (or, for a reply that the
//     post-processing refuses, OpenAIError unsafeContent);
//   - nothing else escapes.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora/detail/support/http_reply.hpp"
#include "velmora/openai/openai_error.hpp"
#include "velmora/openai/openai_transport.hpp"
#include "velmora/openai/url_error.hpp"

namespace velmora::fuzzing {

// Hands out no credential; counts what the reply processing hands back.
class ReplyProvider : public LLM::Authorization::AuthorizationProvider {
 public:
  LLM::Authorization requestAuthorization() override { std::abort(); }
  void submit(const std::string&) override {}
  LLM::Authorization::Quota checkRemainingQuota() override { std::abort(); }
  void markAuthorizationForReuse(const LLM::Authorization&) noexcept override { ++reused; }
  int reused = 0;
};

// The server error object of a body, as the API documents it: {"error": {"message": text, "code": text}}.
inline std::optional<std::string> serverErrorCode(const nlohmann::json& body) {
  if (!body.is_object() || !body.contains("error")) return std::nullopt;
  const auto& error = body["error"];
  if (!error.is_object() || !error.contains("message") || !error.contains("code")) return std::nullopt;
  if (!error["message"].is_string() || !error["code"].is_string()) return std::nullopt;
  return error["code"].get<std::string>();
}

inline void check(bool holds) {
  if (!holds) std::abort();
}

template <typename Response, typename Request>
void fuzzReply(const std::uint8_t* data, std::size_t size, const Request& request) {
  if (size == 0) return;
  constexpr std::array<int, 4> statuses{200, 400, 429, 500};
  HTTPResponse response;
  response.statusCode = statuses[data[0] % statuses.size()];
  Bytes body(data + 1, data + size);
  if (data[0] / statuses.size() % 2 == 1) {
    // As the transport leaves a collected body: zeroed room past its end, which the decoder reads in place.
    const std::size_t length = body.size();
    body.resize(length + detail::bodyPadding);
    body.resize(length);
  }
  const auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  const auto errorCode = parsed.is_discarded() ? std::nullopt : serverErrorCode(parsed);

  ReplyProvider provider;
  try {
    LLM::OpenAI::process<Response>(body, response, request, provider);
    check(!errorCode && response.statusCode == 200);
  } catch (const OpenAIError& error) {
    if (errorCode) {
      const bool rateLimited = *errorCode == "rate_limit_exceeded";
      check(error.kind() == (rateLimited ? OpenAIError::Kind::rateLimitExceeded : OpenAIError::Kind::error));
      check(provider.reused == (rateLimited ? 1 : 0));
      if (!rateLimited) check(error.code() == *errorCode);
    } else {
      check(response.statusCode == 200 && error.kind() == OpenAIError::Kind::unsafeContent);
    }
    return;
  } catch (const URLError& error) {
    check(!errorCode && response.statusCode != 200 && error.code() == URLError::Code::badServerResponse);
  } catch (const nlohmann::json::exception&) {
    check(!errorCode && response.statusCode == 200);
  }
  check(provider.reused == 0);
}

}  // namespace velmora::fuzzing
