/*
 * Sends the request once, and a second time only when the reply is a 400, mayBeRefusedForExclude
 * accepts the request and publicFormatResend yields another one to send.
 */
#include "rest/format_fallback.hpp"

#include <nlohmann/json.hpp>

#include "transport/http_transport.hpp"
#include "velmora/detail/openai/openai_transport.hpp"

namespace velmora::detail {

HTTPReply sendWithFormatFallback(const HTTPRequest& request, const TransferSettings& settings) {
  auto reply = sendRequest(request, settings);
  if (reply.response.statusCode != 400 || !mayBeRefusedForExclude(request)) return reply;
  // A body that is not JSON parses to a discarded value here instead of throwing.
  const auto body = nlohmann::json::parse(reply.body.begin(), reply.body.end(), nullptr, false);
  if (const auto resend = publicFormatResend(request, reply.response.statusCode, body)) return sendRequest(*resend, settings);
  return reply;
}

}  // namespace velmora::detail
