#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmora/openai/openai.hpp"
#include "velmora/openai/request_options.hpp"
#include "velmora/support/bytes.hpp"

namespace velmora::LLM {

// The options of the text operations of a provider (prompt, stream, their structured forms and those
// of stored templates), filled by name; what is left out keeps its default:
//
//   const auto answer = openAI.prompt("Hello", {.instructions = "Answer briefly."});
//   const auto city = openAI.prompt<City>("The largest city of Peru?");
struct PromptOptions {
  // Sent when given. Absent, the structured operations send T::defaultInstructions() (the schema's
  // name's for a run-time schema: none), the others send none. Stored templates never send any.
  std::optional<std::string> instructions{};
  // Sent as input beside the prompt (see makeInput).
  std::optional<std::vector<Bytes>> images{};
  RequestOptions request{};
};

}  // namespace velmora::LLM
