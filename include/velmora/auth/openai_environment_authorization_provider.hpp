#pragma once

#include <optional>

#include "velmora/auth/authorization.hpp"
#include "velmora/auth/openai_api_key_authorization_provider.hpp"

namespace velmora {

// The ready-made provider of servers and scripts: authorizes every call with the API key of the
// environment variable OPENAI_API_KEY, as OpenAI's own SDKs and tools read it, with the organization of
// OPENAI_ORG_ID and the project of OPENAI_PROJECT_ID where those are set (sent as "OpenAI-Organization"
// and "OpenAI-Project"). When OPENAI_API_KEY is not set, the key stored in the desktop's Secret Service
// is used instead, as OpenAIAPIKeyAuthorizationProvider reads it (see KeychainHelper::setAPIKey).
//
// The variables are read afresh for every call. White space around each value is dropped; a variable
// that holds nothing else means no organization or project, and a key that is empty is refused. No
// cost accounting; the quota never runs out.
class OpenAIEnvironmentAuthorizationProvider final : public LLM::Authorization::AuthorizationProvider {
 public:
  static constexpr char keyVariable[] = "OPENAI_API_KEY";
  static constexpr char organizationVariable[] = "OPENAI_ORG_ID";
  static constexpr char projectVariable[] = "OPENAI_PROJECT_ID";

  // The credential of the environment, no value when OPENAI_API_KEY is not set. Throws
  // AuthorizationError(unableToGetAPIKey) whose detail names the variable when one cannot be used:
  // a key that is empty, or a value holding a line break, another control character or a non-ASCII
  // letter. A host may call it at start-up to refuse a wrong environment early.
  static std::optional<LLM::Authorization> fromEnvironment();

  // The organization and project of the environment alone, for a host that takes the key from
  // elsewhere; the same AuthorizationError as fromEnvironment for a value that cannot be used.
  static LLM::Authorization::APIKeyScope scopeFromEnvironment();

  // fromEnvironment(), else the key of the Secret Service with the environment's organization and
  // project; without either key, the error and log line of OpenAIAPIKeyAuthorizationProvider.
  LLM::Authorization requestAuthorization() override;
  // Does nothing.
  void submit(const std::string& costToken) override;
  // Limit and remaining 1000.0, expiring at the latest time system_clock can represent.
  LLM::Authorization::Quota checkRemainingQuota() override;
  // Does nothing.
  void markAuthorizationForReuse(const LLM::Authorization& authorization) noexcept override;

 private:
  OpenAIAPIKeyAuthorizationProvider keychain_;
};

}  // namespace velmora
