#pragma once

#include "velmora/openai/call_options.hpp"
#include "velmora/rest/generations.hpp"

namespace velmora::LLM {

// The options of a provider's image generation (generateImage), filled by name; what is left out keeps
// its default:
//
//   const auto png = openAI.generateImage("A lighthouse", {.quality = Quality::high,
//                                                          .request = {.retryPolicy = velmora::RetryPolicy{}}});
struct ImageGenerationOptions {
  OpenAI::Generations::Request::Size size = OpenAI::Generations::Request::Size::auto_();
  OpenAI::Generations::Request::Quality quality = OpenAI::Generations::Request::Quality::auto_;
  // A transparent background is asked for only when true.
  bool transparentBackground = false;
  CallOptions request{};
};

}  // namespace velmora::LLM
