#pragma once

#include <optional>
#include <string_view>

#include "velmora/support/url.hpp"

namespace velmora::LLM {

// The base address of the OpenAI API, one setting for every record: the value set in code if any,
// else the environment variable OPENAI_BASE_URL (read at each call; given with or without its
// trailing "/v1", as the OpenAI SDKs write it), else "https://api.openai.com". An OPENAI_BASE_URL that
// is not an absolute URL throws std::invalid_argument rather than silently sending elsewhere.
URL openAIBaseURL();

// Sets (or, with no value, clears) the base address in code; thread-safe. Like the environment variable
// it may end in "/v1".
void setOpenAIBaseURL(std::optional<URL> baseURL);

// The base address followed by `path` ("/v1/responses", ...).
URL openAIEndpoint(std::string_view path);

}  // namespace velmora::LLM
