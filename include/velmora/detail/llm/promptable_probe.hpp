#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "velmora/json/schema.hpp"

namespace velmora::detail {

// The schema type with which LLM::Promptable checks the structured operations of a provider: the
// concept cannot speak of every type, so it speaks of this one.
struct PromptableProbe {
  static std::string schemaName() { return "probe"; }
  static std::string defaultInstructions() { return ""; }
  static LLM::Schema schema() { return LLM::Schema::empty(); }
};

inline void from_json(const nlohmann::json&, PromptableProbe&) {}

}  // namespace velmora::detail
