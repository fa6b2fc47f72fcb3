/*
 * Decides where the API key comes from and wraps it in a provider that hands out authorizations.
 * makeAuthorizationProvider asks the environment first, runs the configured command through
 * keyFromCommand only when the environment gives nothing, and otherwise falls back to the
 * environment provider. It records a successful command in keyCommandInUse, which refusedKeyHint
 * reads later, so that hint follows the last provider made and not only the current settings.
 */
#include "credentials.hpp"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

#include <velmora/auth/openai_environment_authorization_provider.hpp>

#include "command_runner.hpp"
#include "error_report.hpp"

namespace velmora::cli {

namespace {

using AuthorizationProvider = LLM::Authorization::AuthorizationProvider;

// The key_command that gave the key, by where it is configured ("key_command (FILE:LINE)"); none when
// the key comes from elsewhere.
std::optional<std::string> keyCommandInUse;

// The key that key_command printed, with the environment's organization and project; what it does not
// say itself is what the environment provider does (no cost accounting, the quota never runs out).
class KeyCommandAuthorizationProvider final : public AuthorizationProvider {
 public:
  explicit KeyCommandAuthorizationProvider(std::string key) : key_(std::move(key)) {}

  LLM::Authorization requestAuthorization() override {
    // The key stays the one given at construction, while scopeFromEnvironment is called again for
    // each request.
    return LLM::Authorization::apiKey(key_, OpenAIEnvironmentAuthorizationProvider::scopeFromEnvironment());
  }
  void submit(const std::string& costToken) override { environment_.submit(costToken); }
  LLM::Authorization::Quota checkRemainingQuota() override { return environment_.checkRemainingQuota(); }
  void markAuthorizationForReuse(const LLM::Authorization& authorization) noexcept override {
    environment_.markAuthorizationForReuse(authorization);
  }

 private:
  std::string key_;
  // Serves the other three overrides only; requestAuthorization does not go through it, so a key
  // it might find itself is not used.
  OpenAIEnvironmentAuthorizationProvider environment_;
};

// What the command prints, without the white space around it; the text itself never goes into an error.
std::string keyFromCommand(const Setting& command, const std::string& what) {
  std::string output;
  try {
    output = runCommand({"/bin/sh", "-c", command.value}, "");
  } catch (const std::runtime_error& error) {
    // UsageError is itself a runtime_error, so the checks on the output stand outside this try;
    // inside it they would be caught and reported as a failed run.
    throw UsageError(what + " failed: " + error.what());
  }
  constexpr const char* space = " \t\r\n";
  const auto first = output.find_first_not_of(space);
  if (first == std::string::npos) throw UsageError(what + " printed no key");
  // For " ab\n" first is 1 and the last match is 2, so 2 - 1 + 1 = 2 characters remain. The last
  // match exists because first was found.
  const std::string key = output.substr(first, output.find_last_not_of(space) - first + 1);
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    // Tested before the range below, which would also refuse a line break but with the less
    // helpful message.
    if (c == '\n' || c == '\r') throw UsageError(what + " printed more than one line: it must print the key alone");
    if (byte < 0x20 || byte >= 0x7f) {
      throw UsageError(what + " printed a character that no API key has (a control character or a non-ASCII letter)");
    }
  }
  return key;
}

}  // namespace

std::shared_ptr<AuthorizationProvider> makeAuthorizationProvider(const GlobalOptions& global) {
  // Cleared before anything can throw, so a failed call leaves no earlier command behind for
  // refusedKeyHint.
  keyCommandInUse.reset();
  std::optional<LLM::Authorization> fromEnvironment;
  try {
    fromEnvironment = OpenAIEnvironmentAuthorizationProvider::fromEnvironment();
    (void)OpenAIEnvironmentAuthorizationProvider::scopeFromEnvironment();
  } catch (const LLM::Authorization::AuthorizationError& error) {
    throw UsageError(error.detail());
  }
  if (const auto* command = global.config.find("key_command"); command && !fromEnvironment) {
    const std::string what = keySource(global);
    auto provider = std::make_shared<KeyCommandAuthorizationProvider>(keyFromCommand(*command, what));
    // Set only once the command has given a usable key.
    keyCommandInUse = what;
    return provider;
  }
  return std::make_shared<OpenAIEnvironmentAuthorizationProvider>();
}

std::string keySource(const GlobalOptions& global) {
  if (std::getenv(OpenAIEnvironmentAuthorizationProvider::keyVariable) != nullptr) {
    return OpenAIEnvironmentAuthorizationProvider::keyVariable;
  }
  if (const auto* command = global.config.find("key_command")) return "key_command (" + command->source + ")";
  return "the Secret Service";
}

std::string refusedKeyHint() {
  if (keyCommandInUse) return "the key comes from " + *keyCommandInUse + ": check what it prints";
  if (std::getenv(OpenAIEnvironmentAuthorizationProvider::keyVariable) != nullptr) {
    return "the key comes from OPENAI_API_KEY: check it, or unset the variable to use the key of key_command in "
           "the configuration file or the one stored with `velmora key set`";
  }
  return "the key comes from the Secret Service: replace it with `velmora key set`";
}

}  // namespace velmora::cli
