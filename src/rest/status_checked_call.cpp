#include "rest/status_checked_call.hpp"

#include "openai/client_configuration.hpp"
#include "openai/wire_format_fallback.hpp"
#include "rest/error_body.hpp"

namespace velmora::detail {

Bytes sendExpectingOK(const HTTPRequest& request, const LLM::Authorization& authorization) {
  auto reply = sendWithFormatFallback(request, clientConfiguration(authorization, CallPolicy::statusChecked));
  if (reply.response.statusCode != 200) {
    throw rejectedReply(reply.response, nlohmann::json::parse(reply.body.begin(), reply.body.end(), nullptr, false));
  }
  return std::move(reply.body);
}

}  // namespace velmora::detail
