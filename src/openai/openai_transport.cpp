#include "velmora/detail/openai/openai_transport.hpp"

#include "rest/error_body.hpp"
#include "support/json_document.hpp"
#include "transport/call_policy.hpp"
#include "transport/http_transport.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/openai/openai_error.hpp"

namespace velmora::detail {

bool bypassesProxy(const LLM::Authorization& authorization) {
  return authorization.kind() == LLM::Authorization::Kind::pat && LLM::OpenAI::disableOrvinRelay.load();
}

HTTPReply sendOpenAIRequest(const HTTPRequest& request, const LLM::Authorization& authorization) {
  return sendRequest(request, transferSettings(CallPolicy::submitted, bypassesProxy(authorization), request.callSettings));
}

nlohmann::json parseReplyBody(const Bytes& body) {
  return parseJSONDocument(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

void checkReply(const nlohmann::json& body, const HTTPResponse& response, const LLM::Authorization& authorization,
                LLM::Authorization::AuthorizationProvider& authorizationProvider) {
  if (const auto serverError = errorObjectOf(body)) {
    if (serverError->error.code == "rate_limit_exceeded") {
      authorizationProvider.markAuthorizationForReuse(authorization);
      throw OpenAIError::rateLimitExceeded();
    }
    throw OpenAIError::error(serverError->error.code, serverError->error.message);
  }
  if (response.statusCode != 200) throw rejectedReply(response.statusCode, body);
}

}  // namespace velmora::detail
