#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "velmora/rest/http_error.hpp"
#include "velmora/support/http_response.hpp"
#include "velmora/support/url_error.hpp"

// The API's error body as the call paths read it, without an exception on the way: most replies are
// not errors, and a thrown and caught decoding error on each would cost more than the check.
namespace velmora::detail {

// The body as an error object: a JSON object whose "error" member is an object holding the strings
// "code" and "message" (exactly what HTTPError decodes); no value for anything else, a body that did
// not parse (discarded) included.
std::optional<LLM::OpenAI::Responses::HTTPError> errorObjectOf(const nlohmann::json& body);

// The "message" string of the body's "error" object, also when its "code" is null or missing (as in
// the API's usual 500 body).
std::optional<std::string> errorMessageOf(const nlohmann::json& body);

// The error for a reply whose HTTP status the call does not accept: URLError badServerResponse with
// the status, the server's message (errorMessageOf) and the reply's request id
// (velmora::Error::requestID).
URLError rejectedReply(const HTTPResponse& response, const nlohmann::json& body);

}  // namespace velmora::detail
