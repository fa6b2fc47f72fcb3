#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora/support/http_response.hpp"
#include "velmora/support/url_error.hpp"

// The error of a reply refused for its HTTP status, whole or streamed: what the server said, read from
// the body without an exception on the way.
namespace velmora::detail {

// The "message" string of the body's "error" object, also when its "code" is null or missing (as in
// the API's usual 500 body).
std::optional<std::string> errorMessageOf(const nlohmann::json& body);

// URLError badServerResponse with the reply's status, the server's message (errorMessageOf) and the
// reply's request id (velmora::Error::requestID).
URLError rejectedReply(const HTTPResponse& response, const nlohmann::json& body);

}  // namespace velmora::detail
