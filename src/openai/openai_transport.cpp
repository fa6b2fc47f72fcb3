#include "velmora/detail/openai/openai_transport.hpp"

#include "openai/wire_format_fallback.hpp"
#include "rest/error_body.hpp"
#include "transport/call_policy.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/openai/openai_error.hpp"

namespace velmora::detail {

bool bypassesProxy(const LLM::Authorization& authorization) {
  return authorization.kind() == LLM::Authorization::Kind::pat && LLM::OpenAI::disableOrvinRelay.load();
}

HTTPReply sendOpenAIRequest(const HTTPRequest& request, const LLM::Authorization& authorization) {
  return sendWithFormatFallback(request, transferSettings(CallPolicy::submitted, bypassesProxy(authorization)));
}

void checkReply(const nlohmann::json& body, const HTTPResponse& response, const LLM::Authorization& authorization,
                LLM::Authorization::AuthorizationProvider& authorizationProvider) {
  if (const auto serverError = errorObjectOf(body)) {
    auto error = serverError->error.code == "rate_limit_exceeded"
                     ? OpenAIError::rateLimitExceeded(serverError->error.message)
                     : OpenAIError::error(serverError->error.code, serverError->error.message);
    error.setRequestID(response.requestID());
    if (error.kind() == OpenAIError::Kind::rateLimitExceeded) authorizationProvider.markAuthorizationForReuse(authorization);
    throw error;
  }
  if (response.statusCode != 200) throw rejectedReply(response, body);
}

}  // namespace velmora::detail
