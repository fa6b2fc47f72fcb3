#include "openai/client_configuration.hpp"

#include "velmora/openai/openai.hpp"

namespace velmora::detail {

TransferSettings clientConfiguration(const LLM::Authorization& authorization,
                                     std::optional<std::chrono::milliseconds> requestTimeout) {
  TransferSettings settings;
  settings.idleTimeout = requestTimeout;
  if (authorization.kind() == LLM::Authorization::Kind::pat) settings.bypassProxy = LLM::OpenAI::disableOrvinRelay.load();
  return settings;
}

}  // namespace velmora::detail
