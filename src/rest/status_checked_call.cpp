#include "rest/status_checked_call.hpp"

#include "rest/format_fallback.hpp"
#include "transport/call_policy.hpp"
#include "transport/refused_reply.hpp"
#include "velmora/detail/openai/openai_transport.hpp"

namespace velmora::detail {

Bytes sendExpectingOK(const HTTPRequest& request, const LLM::Authorization& authorization) {
  auto reply = sendWithFormatFallback(request, transferSettings(CallPolicy::statusChecked, bypassesProxy(authorization),
                                                                request.callSettings));
  if (reply.response.statusCode != 200) {
    throw rejectedReply(reply.response, nlohmann::json::parse(reply.body.begin(), reply.body.end(), nullptr, false));
  }
  return std::move(reply.body);
}

}  // namespace velmora::detail
