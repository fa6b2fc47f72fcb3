#include "velmora/detail/openai/openai_transport.hpp"

#include "openai/client_configuration.hpp"
#include "transport/http_transport.hpp"
#include "velmora/openai/openai_error.hpp"
#include "velmora/rest/http_error.hpp"
#include "velmora/support/url_error.hpp"

namespace velmora::detail {

HTTPReply sendOpenAIRequest(const HTTPRequest& request, const LLM::Authorization& authorization) {
  return sendRequest(request, clientConfiguration(authorization, CallPolicy::submitted));
}

void checkReply(const nlohmann::json& body, const HTTPResponse& response, const LLM::Authorization& authorization,
                LLM::Authorization::AuthorizationProvider& authorizationProvider) {
  std::optional<LLM::OpenAI::Responses::HTTPError> serverError;
  if (!body.is_discarded()) {
    try {
      serverError = body.get<LLM::OpenAI::Responses::HTTPError>();
    } catch (const nlohmann::json::exception&) {
      // Not an error object: go on with the status.
    }
  }
  if (serverError) {
    if (serverError->error.code == "rate_limit_exceeded") {
      authorizationProvider.markAuthorizationForReuse(authorization);
      throw OpenAIError::rateLimitExceeded();
    }
    throw OpenAIError::error(serverError->error.code, serverError->error.message);
  }
  if (response.statusCode != 200) throw URLError(URLError::Code::badServerResponse);
}

}  // namespace velmora::detail
