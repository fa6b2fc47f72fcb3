#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "velmora/rest/http_error.hpp"

// The API's error body as the call paths read it, without an exception on the way: most replies are
// not errors, and a thrown and caught decoding error on each would cost more than the check.
namespace velmora::detail {

// The body as an error object: a JSON object whose "error" member is an object holding the strings
// "code" and "message" (exactly what HTTPError decodes); no value for anything else, a body that did
// not parse (discarded) included.
std::optional<LLM::OpenAI::Responses::HTTPError> errorObjectOf(const nlohmann::json& body);

}  // namespace velmora::detail
