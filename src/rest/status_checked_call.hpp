#pragma once

#include <nlohmann/json.hpp>

#include "velmora/auth/authorization.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/support/bytes.hpp"
#include "velmora/support/http_request.hpp"

// The call path of the image generations and moderation endpoints: detail::CallPolicy::statusChecked
// (src/transport/call_policy.hpp, next to the policy of OpenAI::submit). A refused status
// carries the status and the server's message (see URLError::rejectedReply).
namespace velmora::detail {

// Sends `request` and returns the body of a 200 reply. For a private-access-token credential the relay
// switch is read now. Throws URLError.
Bytes sendExpectingOK(const HTTPRequest& request, const LLM::Authorization& authorization);

// The record as one POST, its 200 reply decoded as T. The encoder's, transport's and decoder's errors
// pass through unchanged.
template <typename T, LLM::AnyRequest R>
T postExpectingOK(const R& request) {
  const Bytes body = sendExpectingOK(LLM::makeHTTPRequest(request), authorizationOf(request));
  return nlohmann::json::parse(body.begin(), body.end()).template get<T>();
}

}  // namespace velmora::detail
