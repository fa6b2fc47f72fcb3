/*
 * Starts from default TransferSettings for each call and changes only the fields that its policy
 * and credential kind select, so later switch changes miss running calls.
 */
#include "openai/client_configuration.hpp"

#include <chrono>

#include "velmora/openai/openai.hpp"

namespace velmora::detail {

TransferSettings clientConfiguration(const LLM::Authorization& authorization, CallPolicy policy) {
  TransferSettings settings;
  if (policy != CallPolicy::statusChecked) settings.idleTimeout = std::chrono::seconds(120);
  if (authorization.kind() == LLM::Authorization::Kind::pat) settings.bypassProxy = LLM::OpenAI::disableOrvinRelay.load();
  return settings;
}

}  // namespace velmora::detail
