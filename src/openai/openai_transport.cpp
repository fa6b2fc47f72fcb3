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

nlohmann::json checkedReply(const Bytes& data, const HTTPResponse& response, const LLM::Authorization& authorization,
                            LLM::Authorization::AuthorizationProvider& authorizationProvider) {
  // One parse serves the probe and the decoding; a body that is not JSON is parsed again, after the
  // status check, only to throw the parser's own error.
  auto body = parseJSONDocument(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  if (const auto serverError = errorObjectOf(body)) {
    if (serverError->error.code == "rate_limit_exceeded") {
      authorizationProvider.markAuthorizationForReuse(authorization);
      throw OpenAIError::rateLimitExceeded();
    }
    throw OpenAIError::error(serverError->error.code, serverError->error.message);
  }
  if (response.statusCode != 200) throw rejectedReply(response.statusCode, body);
  if (body.is_discarded()) return nlohmann::json::parse(data.begin(), data.end());
  return body;
}

}  // namespace velmora::detail
