/*
 * Answers authorization requests with the API key kept in the keychain under keychainAccount; cost
 * tokens and reuse marks are ignored, and the quota is a constant.
 */
#include "velmora/auth/openai_api_key_authorization_provider.hpp"

#include <chrono>
#include <utility>

#include "velmora/auth/keychain_helper.hpp"
#include "velmora/support/logging.hpp"

namespace velmora {

LLM::Authorization OpenAIAPIKeyAuthorizationProvider::requestAuthorization() {
  // No value means a missing item as well as a failed lookup, so both end in unableToGetAPIKey.
  if (auto key = KeychainHelper::apiKey(keychainAccount)) return LLM::Authorization::apiKey(std::move(*key));
  velmoraLog().debug("No API key set in keychain.");
  throw LLM::Authorization::AuthorizationError(LLM::Authorization::AuthorizationError::Kind::unableToGetAPIKey);
}

void OpenAIAPIKeyAuthorizationProvider::submit(const std::string& /*costToken*/) {}

LLM::Authorization::Quota OpenAIAPIKeyAuthorizationProvider::checkRemainingQuota() {
  // Remaining equals the limit whatever was used, and the expiration is the latest time the clock
  // can represent.
  return {1000.0, 1000.0, std::chrono::system_clock::time_point::max()};
}

void OpenAIAPIKeyAuthorizationProvider::markAuthorizationForReuse(const LLM::Authorization& /*authorization*/) noexcept {}

}  // namespace velmora
