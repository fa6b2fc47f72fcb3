#pragma once

#include <string>

#include "velmora/auth/authorization.hpp"

namespace velmora {

// The ready-made provider: authorizes every call with the OpenAI API key that the host stored with
// KeychainHelper::setAPIKey(key, keychainAccount). The key is read afresh for every call, so a replaced
// key takes effect with the next operation. No cost accounting; the quota never runs out.
class OpenAIAPIKeyAuthorizationProvider final : public LLM::Authorization::AuthorizationProvider {
 public:
  // The account under which the key is kept.
  static constexpr char keychainAccount[] = "llm.openAI.apiKey";

  // The stored key as an apiKey credential; throws AuthorizationError(unableToGetAPIKey) when no key
  // can be read, after logging "No API key set in keychain." at debug level on velmoraLog().
  LLM::Authorization requestAuthorization() override;
  // Does nothing.
  void submit(const std::string& costToken) override;
  // Limit and remaining 1000.0, expiring at the latest time system_clock can represent.
  LLM::Authorization::Quota checkRemainingQuota() override;
  // Does nothing.
  void markAuthorizationForReuse(const LLM::Authorization& authorization) noexcept override;
};

}  // namespace velmora
