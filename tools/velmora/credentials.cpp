#include "credentials.hpp"

#include <velmora/auth/openai_environment_authorization_provider.hpp>

#include "error_report.hpp"

namespace velmora::cli {

std::shared_ptr<LLM::Authorization::AuthorizationProvider> makeAuthorizationProvider() {
  try {
    (void)OpenAIEnvironmentAuthorizationProvider::fromEnvironment();
  } catch (const LLM::Authorization::AuthorizationError& error) {
    throw UsageError(error.detail());
  }
  return std::make_shared<OpenAIEnvironmentAuthorizationProvider>();
}

}  // namespace velmora::cli
