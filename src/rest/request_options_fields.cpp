#include "rest/request_options_fields.hpp"

namespace velmora::detail {

void addRequestOptions(LLM::OpenAI::Responses::Request& request, const LLM::RequestOptions& options) {
  using Request = LLM::OpenAI::Responses::Request;
  request.previousResponseID = options.previousResponseID;
  request.maxOutputTokens = options.maxOutputTokens;
  if (options.reasoningEffort) request.reasoning = Request::Reasoning(options.reasoningEffort);
  request.metadata = options.metadata;
  request.extraHeaders = options.headers;
  request.callSettings = {
      .inactivityTimeout = options.inactivityTimeout, .deadline = options.deadline, .retryPolicy = options.retryPolicy};
}

}  // namespace velmora::detail
