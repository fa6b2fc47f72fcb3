#include "rest/status_checked_call.hpp"

#include "openai/client_configuration.hpp"
#include "transport/http_transport.hpp"
#include "velmora/support/url_error.hpp"

namespace velmora::detail {

Bytes sendExpectingOK(const HTTPRequest& request, const LLM::Authorization& authorization) {
  auto reply = sendRequest(request, clientConfiguration(authorization, CallPolicy::statusChecked));
  if (reply.response.statusCode != 200) throw URLError(URLError::Code::badServerResponse);
  return std::move(reply.body);
}

}  // namespace velmora::detail
