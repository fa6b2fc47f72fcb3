/*
 * Chooses where the API key for OpenAI calls comes from. A non-empty OPENAI_API_KEY wins: it is
 * trimmed, checked byte by byte and held by the provider it creates; otherwise the provider that
 * uses the stored key is made. A variable with an unusable value throws instead of falling back to
 * the stored key, so the mistake is reported.
 */
#include "credentials.hpp"

#include <chrono>
#include <cstdlib>

#include <string_view>

#include <velmora/auth/openai_api_key_authorization_provider.hpp>

#include "error_report.hpp"

namespace velmora::cli {

namespace {

// The key of OPENAI_API_KEY without the white space that copying it from a web page or a file adds.
std::string keyFromVariable(std::string_view value) {
  constexpr std::string_view space = " \t\r\n";
  const auto first = value.find_first_not_of(space);
  if (first == std::string_view::npos) throw UsageError("OPENAI_API_KEY is set but holds no key");
  // For " abc\n", first is 1 and the last kept index is 3, so 3 - 1 + 1 = 3 characters remain.
  const auto key = value.substr(first, value.find_last_not_of(space) - first + 1);
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) {
      throw UsageError("OPENAI_API_KEY holds a character that no API key has (a line break, a control "
                       "character or a non-ASCII letter) inside the key");
    }
  }
  return std::string(key);
}

}  // namespace

LLM::Authorization::Quota FixedKeyAuthorizationProvider::checkRemainingQuota() {
  return {1000.0, 1000.0, std::chrono::system_clock::time_point::max()};
}

std::shared_ptr<LLM::Authorization::AuthorizationProvider> makeAuthorizationProvider() {
  if (const char* key = std::getenv("OPENAI_API_KEY"); key && *key) {
    return std::make_shared<FixedKeyAuthorizationProvider>(keyFromVariable(key));
  }
  return std::make_shared<OpenAIAPIKeyAuthorizationProvider>();
}

}  // namespace velmora::cli
