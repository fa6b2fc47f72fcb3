#pragma once

#include <optional>
#include <string_view>

#include "velmora/openai/base_url.hpp"
#include "velmora/support/call_settings.hpp"

namespace velmora::testing {

// Points the OpenAI base address (the in-code setting) at `baseURL` for the life of the object, then
// clears the setting again.
class ScopedOpenAIBaseURL {
 public:
  explicit ScopedOpenAIBaseURL(std::string_view baseURL);
  ~ScopedOpenAIBaseURL();
  ScopedOpenAIBaseURL(const ScopedOpenAIBaseURL&) = delete;
  ScopedOpenAIBaseURL& operator=(const ScopedOpenAIBaseURL&) = delete;
};

// Sets the wire format in code for the life of the object (no value: leave it to the environment and
// the automatic choice), then clears the setting again.
class ScopedWireFormat {
 public:
  explicit ScopedWireFormat(std::optional<LLM::WireFormat> format);
  ~ScopedWireFormat();
  ScopedWireFormat(const ScopedWireFormat&) = delete;
  ScopedWireFormat& operator=(const ScopedWireFormat&) = delete;
};

// Sets LLM::OpenAI::disableOrvinRelay for the life of the object, then puts the previous value back.
class ScopedRelaySwitch {
 public:
  explicit ScopedRelaySwitch(bool on);
  ~ScopedRelaySwitch();
  ScopedRelaySwitch(const ScopedRelaySwitch&) = delete;
  ScopedRelaySwitch& operator=(const ScopedRelaySwitch&) = delete;

 private:
  bool previous_;
};

// Sets the process's default call settings for the life of the object, then puts the previous ones back.
class ScopedCallSettings {
 public:
  explicit ScopedCallSettings(const CallSettings& settings);
  ~ScopedCallSettings();
  ScopedCallSettings(const ScopedCallSettings&) = delete;
  ScopedCallSettings& operator=(const ScopedCallSettings&) = delete;

 private:
  CallSettings previous_;
};

// Clears the accounting statics that streams write (LLM::OpenAI::costToken, usage and
// imageGenerationParametersUsed) now and again at the end of the object's life.
class ScopedStreamAccounting {
 public:
  ScopedStreamAccounting() { clear(); }
  ~ScopedStreamAccounting() { clear(); }
  ScopedStreamAccounting(const ScopedStreamAccounting&) = delete;
  ScopedStreamAccounting& operator=(const ScopedStreamAccounting&) = delete;

  static void clear();
};

}  // namespace velmora::testing
