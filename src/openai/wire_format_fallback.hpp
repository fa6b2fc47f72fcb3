#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "transport/transfer_settings.hpp"
#include "velmora/detail/support/http_reply.hpp"
#include "velmora/support/http_request.hpp"
#include "velmora/support/url.hpp"

// The relay format goes by default to every host but api.openai.com, and a server that speaks only the
// public API (an OpenAI-compatible one, or a proxy in front of OpenAI) refuses its "exclude" key. Such
// a request is sent once more in the public format, and its base address gets that format from then on.
namespace velmora::detail {

// Whether the base address of `endpoint` has refused "exclude" in this process: the automatic choice
// of the wire format (LLM::openAIWireFormat) gives it the public format.
bool answeredInPublicFormat(const URL& endpoint);

// Forgets every base address that answered in the public format (LLM::setOpenAIWireFormat does).
void forgetPublicFormatAnswers();

// Whether `request` could be refused for its "exclude" key: its wire format was the automatic choice,
// the relay format, and its body holds the key. Only such a request has to be kept for resending.
bool mayBeRefusedForExclude(const HTTPRequest& request);

// When the reply to `request` (its status and its body as JSON) refuses "exclude" (status 400 with an
// error naming the parameter) and mayBeRefusedForExclude(request): `request` in the public format, its
// base address remembered as answering in that format, and a debug line saying so. Else no value.
std::optional<HTTPRequest> publicFormatResend(const HTTPRequest& request, int status, const nlohmann::json& body);

// sendRequest (src/transport/http_transport.hpp), and once more in the public format when the reply
// refuses "exclude" (publicFormatResend): the reply to that.
HTTPReply sendWithFormatFallback(const HTTPRequest& request, const TransferSettings& settings);

}  // namespace velmora::detail
