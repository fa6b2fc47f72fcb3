/*
 * Checks that the provider for plain API keys keeps no account of use: after a hundred submitted
 * costs and handed-back credentials, the quota still equals the one it started with, and its
 * expiry is the latest representable time.
 */
#include "velmora/auth/openai_api_key_authorization_provider.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(OpenAIAPIKeyAuthorizationProvider, QuotaStaysFullAndNeverExpiresWhateverIsReported) {
  OpenAIAPIKeyAuthorizationProvider provider;
  const LLM::Authorization::Quota full(1000.0, 1000.0, std::chrono::system_clock::time_point::max());
  EXPECT_EQ(provider.checkRemainingQuota(), full);
  for (int call = 0; call < 100; ++call) {
    EXPECT_NO_THROW(provider.submit("cost-token-" + std::to_string(call)));
    provider.markAuthorizationForReuse(LLM::Authorization::apiKey("sk-handed-back"));
  }
  EXPECT_EQ(provider.checkRemainingQuota(), full);
}

}  // namespace
}  // namespace velmora
