/*
 * Records the usage and cost token of a finished stream.
 */
#include "streaming/completion_accounting.hpp"

#include "velmora/openai/openai.hpp"
#include "velmora/rest/responses_response.hpp"
#include "velmora/support/logging.hpp"

namespace velmora::detail {

void recordCompletion(const LLM::OpenAI::StreamingResponses::StreamingEvent::Completed::CompletedResponse& response,
                      LLM::Authorization::AuthorizationProvider& provider) {
  // Stored before the token check, so usage is kept even without a token.
  LLM::OpenAI::usage.store(response.usage);
  if (!response.costToken) {
    velmoraLog().debug("Warning! No cost token received in response.");
    return;
  }
  LLM::OpenAI::costToken.store(*response.costToken);
  // Comes after the store, so costToken already holds the token if this throws.
  provider.submit(*response.costToken);
}

}  // namespace velmora::detail
