#pragma once

#include <nlohmann/json.hpp>

#include "velmora/auth/authorization.hpp"
#include "velmora/support/bytes.hpp"
#include "velmora/detail/support/http_reply.hpp"
#include "velmora/support/http_request.hpp"
#include "velmora/support/http_response.hpp"

// The compiled half of OpenAI::submit and OpenAI::process (openai/openai_transport.hpp), and the proxy
// choice of every OpenAI call.
namespace velmora::detail {

// Whether a call with `authorization` ignores any configured proxy: the relay switch
// LLM::OpenAI::disableOrvinRelay, read now, for a private-access-token credential; never for an API key.
bool bypassesProxy(const LLM::Authorization& authorization);

// Sends one OpenAI API call through a fresh transfer: 120 seconds of inactivity at most unless the
// request's call settings or the process's defaults say otherwise, and for a
// private-access-token credential the relay switch read now. Throws velmora::URLError.
HTTPReply sendOpenAIRequest(const HTTPRequest& request, const LLM::Authorization& authorization);

// The body of a reply parsed, once the error probe and the status check have passed (see
// OpenAI::process): what remains for the template is decoding it.
nlohmann::json checkedReply(const Bytes& data, const HTTPResponse& response, const LLM::Authorization& authorization,
                            LLM::Authorization::AuthorizationProvider& authorizationProvider);

}  // namespace velmora::detail
