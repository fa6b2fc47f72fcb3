/*
 * Copies a call's options onto a Responses request, overwriting the plain fields even with an
 * absent value.
 */
#include "rest/request_options_fields.hpp"

#include "rest/record_call_options.hpp"

namespace velmora::detail {

void addRequestOptions(LLM::OpenAI::Responses::Request& request, const LLM::RequestOptions& options) {
  using Request = LLM::OpenAI::Responses::Request;
  request.previousResponseID = options.previousResponseID;
  request.maxOutputTokens = options.maxOutputTokens;
  // Without an effort the request's reasoning is left untouched, not replaced by an empty object.
  if (options.reasoningEffort) request.reasoning = Request::Reasoning(options.reasoningEffort);
  request.metadata = options.metadata;
  applyCallOptions(request, options);
}

}  // namespace velmora::detail
