#include "rest/status_checked_call.hpp"

#include "rest/error_body.hpp"
#include "transport/call_policy.hpp"
#include "transport/http_transport.hpp"
#include "velmora/detail/openai/openai_transport.hpp"

namespace velmora::detail {

Bytes sendExpectingOK(const HTTPRequest& request, const LLM::Authorization& authorization) {
  auto reply = sendRequest(request, transferSettings(CallPolicy::statusChecked, bypassesProxy(authorization), request.callSettings));
  if (reply.response.statusCode != 200) {
    throw rejectedReply(reply.response.statusCode,
                        nlohmann::json::parse(reply.body.begin(), reply.body.end(), nullptr, false));
  }
  return std::move(reply.body);
}

}  // namespace velmora::detail
