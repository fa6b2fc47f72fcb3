#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmora/rest/responses_request.hpp"
#include "velmora/support/bytes.hpp"

namespace velmora::LLM {

// The Responses input for a prompt and attached images. Each image becomes one `user` message holding
// one `input_image` item with detail `low` and the image inline as a data URL labelled with its MIME
// type ("data:image/png;base64,..."; see mimeType()). With a prompt and at least one image: the
// prompt as a plain-text `user` message, then the image messages in order. With a prompt and no
// images (absent or empty): the prompt as the plain string input. Without a prompt: the image
// messages alone, possibly none.
OpenAI::Responses::Input makeInput(const std::optional<std::string>& prompt,
                                   const std::optional<std::vector<Bytes>>& images);

}  // namespace velmora::LLM
