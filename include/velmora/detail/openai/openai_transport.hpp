#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "velmora/auth/authorization.hpp"
#include "velmora/support/bytes.hpp"
#include "velmora/detail/support/http_reply.hpp"
#include "velmora/support/http_request.hpp"
#include "velmora/support/http_response.hpp"

// The compiled half of OpenAI::submit and OpenAI::process (openai/openai_transport.hpp), and the proxy
// choice and the wire-format fallback of every OpenAI call.
namespace velmora::detail {

// Whether a call with `authorization` ignores any configured proxy: the relay switch
// LLM::OpenAI::disableOrvinRelay, read now, for a private-access-token credential; never for an API key.
bool bypassesProxy(const LLM::Authorization& authorization);

// Sends one OpenAI API call through a fresh transfer: 120 seconds of inactivity at most unless the
// request's call settings or the process's defaults say otherwise, and for a
// private-access-token credential the relay switch read now. Throws velmora::URLError.
HTTPReply sendOpenAIRequest(const HTTPRequest& request, const LLM::Authorization& authorization);

// The relay format goes by default to every host but api.openai.com, and a server that speaks only the
// public API (an OpenAI-compatible one, a proxy in front of OpenAI) refuses its "exclude" key. Such a
// request is sent once more in the public format, for the whole calls and the streams alike.
//
// Whether `request` could be refused for its "exclude" key: its wire format was the automatic choice,
// the relay format, and its body holds the key. Only such a request has to be kept for resending.
bool mayBeRefusedForExclude(const HTTPRequest& request);

// When the reply to `request` (its status and its body as JSON) refuses "exclude" (status 400 with an
// error naming the parameter) and mayBeRefusedForExclude(request): `request` in the public format, its
// base address remembered as answering in that format (LLM::openAIWireFormat gives it that format
// from then on), and a debug line saying so. Else no value.
std::optional<HTTPRequest> publicFormatResend(const HTTPRequest& request, int status, const nlohmann::json& body);

// The body of a reply parsed, once the error probe and the status check have passed (see
// OpenAI::process): what remains for the template is decoding it.
nlohmann::json checkedReply(const Bytes& data, const HTTPResponse& response, const LLM::Authorization& authorization,
                            LLM::Authorization::AuthorizationProvider& authorizationProvider);

}  // namespace velmora::detail
