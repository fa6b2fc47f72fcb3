/*
 * Each constructor changes process-wide state and the matching destructor undoes it. The base URL
 * and wire format fall back to no value, while the relay switch and the call settings return to a
 * saved copy.
 */
#include "testing/scoped_openai_settings.hpp"

#include <optional>

#include "velmora/openai/base_url.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/rest/responses_response.hpp"

namespace velmora::testing {

ScopedOpenAIBaseURL::ScopedOpenAIBaseURL(std::string_view baseURL) { LLM::setOpenAIBaseURL(URL(baseURL)); }
// Nothing is saved, so the end of a nested object clears the outer one's address too.
ScopedOpenAIBaseURL::~ScopedOpenAIBaseURL() { LLM::setOpenAIBaseURL(std::nullopt); }

ScopedWireFormat::ScopedWireFormat(std::optional<LLM::WireFormat> format) { LLM::setOpenAIWireFormat(format); }
ScopedWireFormat::~ScopedWireFormat() { LLM::setOpenAIWireFormat(std::nullopt); }

ScopedRelaySwitch::ScopedRelaySwitch(bool on) : previous_(LLM::OpenAI::disableOrvinRelay.exchange(on)) {}
ScopedRelaySwitch::~ScopedRelaySwitch() { LLM::OpenAI::disableOrvinRelay = previous_; }

// The old settings are copied in the initialiser list, before the body replaces them.
ScopedCallSettings::ScopedCallSettings(const CallSettings& settings) : previous_(defaultCallSettings()) {
  setDefaultCallSettings(settings);
}
ScopedCallSettings::~ScopedCallSettings() { setDefaultCallSettings(previous_); }

void ScopedStreamAccounting::clear() {
  LLM::OpenAI::costToken.store(std::nullopt);
  LLM::OpenAI::usage.store(std::nullopt);
  LLM::OpenAI::imageGenerationParametersUsed.store(std::nullopt);
}

}  // namespace velmora::testing
