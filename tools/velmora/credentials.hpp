#pragma once

#include <memory>
#include <string>

#include <velmora/auth/authorization.hpp>

namespace velmora::cli {

// Authorizes every call with one API key fixed at creation: the key of OPENAI_API_KEY, as OpenAI's
// own tools read it. No cost accounting; the quota never runs out.
class FixedKeyAuthorizationProvider final : public LLM::Authorization::AuthorizationProvider {
 public:
  explicit FixedKeyAuthorizationProvider(std::string key) : key_(std::move(key)) {}

  LLM::Authorization requestAuthorization() override { return LLM::Authorization::apiKey(key_); }
  void submit(const std::string&) override {}
  LLM::Authorization::Quota checkRemainingQuota() override;
  void markAuthorizationForReuse(const LLM::Authorization&) noexcept override {}

 private:
  std::string key_;
};

// The key of OPENAI_API_KEY when that is set and not empty (white space around it dropped; UsageError
// for a value that holds no key or a character no key has), else the key stored in the Secret Service
// (OpenAIAPIKeyAuthorizationProvider, which `velmora key set` fills).
std::shared_ptr<LLM::Authorization::AuthorizationProvider> makeAuthorizationProvider();

}  // namespace velmora::cli
