#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/openai/request_options.hpp"
#include "velmora/rest/generations.hpp"
#include "velmora/support/bytes.hpp"

namespace velmora::LLM {

// The options of the image streams of a provider (streamImageGeneration from a prompt or from a stored
// template), filled by name; what is left out keeps its default:
//
//   auto images = openAI.streamImageGeneration("A lighthouse at dusk", {.partialImages = 3});
struct ImageStreamOptions {
  // Sent as input beside the prompt (see makeInput); for a stored template, given (even empty) they
  // also ask for the image generation tool.
  std::optional<std::vector<Bytes>> images{};
  // The image generation tool's options, each sent when given; `imageModel` is the tool's image model.
  std::optional<std::int64_t> partialImages{};
  std::optional<OpenAI::Generations::Request::Quality> quality{};
  std::optional<OpenAI::Generations::Request::Background> background{};
  std::optional<OpenAI::Generations::Request::Size> size{};
  std::optional<std::string> imageModel{};
  // Always sent from a prompt (empty by default); a stored template sends none.
  std::string instructions{};
  RequestOptions request{};
};

}  // namespace velmora::LLM
