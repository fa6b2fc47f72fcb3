#pragma once

#include "velmora/openai/openai.hpp"
#include "velmora/openai/request_options.hpp"
#include "velmora/rest/responses_request.hpp"

namespace velmora::detail {

// What a call's options add to its Responses request: each field given replaces the request's, each
// left out leaves it absent (previous_response_id included), and the timeouts and retry policy become
// the request's call settings.
void addRequestOptions(LLM::OpenAI::Responses::Request& request, const LLM::RequestOptions& options);

}  // namespace velmora::detail
