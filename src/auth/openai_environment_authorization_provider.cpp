/*
 * Supplies an API key credential from environment variables and falls back to the keychain
 * provider when the key variable is not set. Organization and project come from the environment in
 * both cases. Submitting, quota checks and marking for reuse go to the keychain provider wherever
 * the key came from.
 */
#include "velmora/auth/openai_environment_authorization_provider.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

namespace {

using AuthorizationError = LLM::Authorization::AuthorizationError;

// The value of `variable` without the white space that copying it from a web page or a file adds; no
// value when the variable is not set. `noun` names what it holds, for the error.
std::optional<std::string> trimmedVariable(const char* variable, std::string_view noun) {
  const char* raw = std::getenv(variable);
  if (raw == nullptr) return std::nullopt;
  constexpr std::string_view space = " \t\r\n";
  const std::string_view value(raw);
  const auto first = value.find_first_not_of(space);
  // Blank text gives an empty string, not nullopt, so that fromEnvironment can tell a blank key
  // from a missing one.
  if (first == std::string_view::npos) return std::string();
  // For " \tab\n" first is 2 and the last match is 3, so the length is 3 - 2 + 1 = 2.
  const auto trimmed = value.substr(first, value.find_last_not_of(space) - first + 1);
  for (const char c : trimmed) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x20 to 0x7E pass, so a space inside the text is accepted while a tab or line break
    // there is refused.
    if (byte < 0x20 || byte >= 0x7f) {
      throw AuthorizationError(AuthorizationError::Kind::unableToGetAPIKey,
                               std::string(variable) + " holds a character that no " + std::string(noun) +
                                   " has (a line break, a control character or a non-ASCII letter)");
    }
  }
  return std::string(trimmed);
}

}  // namespace

// A variable holding only white space counts as unset.
LLM::Authorization::APIKeyScope OpenAIEnvironmentAuthorizationProvider::scopeFromEnvironment() {
  const auto identifier = [](const char* variable, std::string_view noun) {
    auto value = trimmedVariable(variable, noun);
    return value && !value->empty() ? std::move(value) : std::nullopt;
  };
  return {identifier(organizationVariable, "organization ID"), identifier(projectVariable, "project ID")};
}

std::optional<LLM::Authorization> OpenAIEnvironmentAuthorizationProvider::fromEnvironment() {
  auto key = trimmedVariable(keyVariable, "API key");
  if (!key) return std::nullopt;
  // A blank key variable is an error and does not lead to the keychain; only an unset one does.
  if (key->empty()) {
    throw AuthorizationError(AuthorizationError::Kind::unableToGetAPIKey,
                             std::string(keyVariable) + " is set but holds no key");
  }
  return LLM::Authorization::apiKey(std::move(*key), scopeFromEnvironment());
}

LLM::Authorization OpenAIEnvironmentAuthorizationProvider::requestAuthorization() {
  if (auto credential = fromEnvironment()) return std::move(*credential);
  // Read before the keychain is asked, so a malformed variable throws without a keychain request.
  // Only the key string is taken from the keychain's credential; the scope is this one.
  auto scope = scopeFromEnvironment();
  return LLM::Authorization::apiKey(keychain_.requestAuthorization().apiKey(), std::move(scope));
}

void OpenAIEnvironmentAuthorizationProvider::submit(const std::string& costToken) { keychain_.submit(costToken); }

LLM::Authorization::Quota OpenAIEnvironmentAuthorizationProvider::checkRemainingQuota() {
  return keychain_.checkRemainingQuota();
}

void OpenAIEnvironmentAuthorizationProvider::markAuthorizationForReuse(
    const LLM::Authorization& authorization) noexcept {
  keychain_.markAuthorizationForReuse(authorization);
}

}  // namespace velmora
