/*
 * Works out which value each setting has and where it came from, then passes the relevant ones to
 * the library. resolve() settles one key, settingsInEffect() lists all keys as text, and
 * applySettings() walks that list and converts the text back into typed values. The defaults set
 * here are process-wide, so applySettings() belongs before the calls that should follow them.
 */
#include "settings.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>

#include <velmora/openai/base_url.hpp>
#include <velmora/openai/model.hpp>
#include <velmora/streaming/streaming_event.hpp>
#include <velmora/support/call_settings.hpp>
#include <velmora/support/raw_value.hpp>
#include <velmora/support/url.hpp>

namespace velmora::cli {

namespace {

using Origin = SettingInEffect::Origin;

// Serves both the listed default and the value applied, so the two cannot drift apart.
constexpr int kDefaultRetries = 2;

// One key: `given` on the command line as `option`, else the environment's `variable` (set to
// something), else the file, else `builtIn`.
SettingInEffect resolve(const GlobalOptions& global, std::string_view key, const std::optional<std::string>& given,
                        const char* option, const char* variable, std::string builtIn) {
  // The first source that has a value wins, and its name is kept as the source. The key is stored
  // as a view, so callers have to pass text that outlives the result, as the string literals below
  // do.
  if (given) return {key, *given, option, Origin::commandLine};
  // A null `variable` means the key has none and getenv is not called. A variable set to the empty
  // string counts as unset: with OPENAI_BASE_URL="" the file's base_url is used.
  if (const char* value = variable ? std::getenv(variable) : nullptr; value && *value) {
    return {key, value, variable, Origin::environment};
  }
  if (const auto* configured = global.config.find(key)) {
    return {key, configured->value, configured->source, Origin::file};
  }
  return {key, std::move(builtIn), "default", Origin::builtIn};
}

}  // namespace

std::vector<SettingInEffect> settingsInEffect(const GlobalOptions& global) {
  // Numbers become text because the list holds strings; applySettings() parses them back with stod
  // and stoi, so the text has to stay readable to those.
  const auto timeout = global.timeoutSeconds ? std::optional(numberText(*global.timeoutSeconds)) : std::nullopt;
  const auto retries = global.retries ? std::optional(std::to_string(*global.retries)) : std::nullopt;
  // A nullopt with a null option name marks a key without a global option. Some defaults are
  // descriptions for the reader, such as "none" or the two timeouts, and must not be parsed as
  // values.
  return {
      resolve(global, "model", std::nullopt, nullptr, nullptr, std::string(rawValue(LLM::OpenAI::Model::gpt41nano))),
      resolve(global, "instructions", std::nullopt, nullptr, nullptr, "none"),
      resolve(global, "base_url", global.baseURL, "--base-url", "OPENAI_BASE_URL", "https://api.openai.com"),
      resolve(global, "wire", std::nullopt, nullptr, "VELMORA_OPENAI_WIRE", "public for api.openai.com, else relay"),
      resolve(global, "timeout", timeout, "--timeout", nullptr, "120 (60 for image and moderate)"),
      resolve(global, "retries", retries, "--retries", nullptr, std::to_string(kDefaultRetries)),
      resolve(global, "key_command", std::nullopt, nullptr, nullptr, "none"),
  };
}

void applySettings(const GlobalOptions& global) {
  CallSettings callSettings;
  int retries = kDefaultRetries;
  for (const auto& setting : settingsInEffect(global)) {
    // Skipping defaults keeps such descriptions away from URL, stod and fromRawValue below. A
    // default retry count needs no parsing either, as `retries` already starts with it.
    if (setting.origin == Origin::builtIn || setting.origin == Origin::environment) continue;
    if (setting.key == "base_url") {
      LLM::setOpenAIBaseURL(URL(setting.value));
    } else if (setting.key == "wire") {
      LLM::setOpenAIWireFormat(fromRawValue<LLM::WireFormat>(setting.value));
    } else if (setting.key == "timeout") {
      // Rounds up, so a tiny positive timeout does not turn into zero: 0.0004 s becomes 1 ms, and
      // 1.5 s becomes 1500 ms.
      callSettings.inactivityTimeout =
          std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(std::stod(setting.value)));
    } else if (setting.key == "retries") {
      retries = std::stoi(setting.value);
    }
  }
  // With 0 retries the policy is left as CallSettings initialises it, with no policy of zero
  // attempts made.
  if (retries > 0) callSettings.retryPolicy = RetryPolicy{.retries = retries};
  // Called even when nothing was configured, since the default of 2 retries has to reach the
  // library too.
  setDefaultCallSettings(callSettings);
  // An error event in the published schema's flat form says the server's message, as the nested one.
  LLM::OpenAI::StreamingResponses::StreamingEvent::setDecodesFlatErrorEvents(true);
}

}  // namespace velmora::cli
