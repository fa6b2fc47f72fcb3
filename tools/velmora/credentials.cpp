#include "credentials.hpp"

#include <chrono>
#include <cstdlib>

#include <velmora/auth/openai_api_key_authorization_provider.hpp>

namespace velmora::cli {

LLM::Authorization::Quota FixedKeyAuthorizationProvider::checkRemainingQuota() {
  return {1000.0, 1000.0, std::chrono::system_clock::time_point::max()};
}

std::shared_ptr<LLM::Authorization::AuthorizationProvider> makeAuthorizationProvider() {
  if (const char* key = std::getenv("OPENAI_API_KEY"); key && *key) {
    return std::make_shared<FixedKeyAuthorizationProvider>(key);
  }
  return std::make_shared<OpenAIAPIKeyAuthorizationProvider>();
}

}  // namespace velmora::cli
