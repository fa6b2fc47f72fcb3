#pragma once

#include "velmora/openai/openai.hpp"

namespace velmora::LLM {

// Streamed Responses calls: the scope of the event model and of the streaming entry points. Each
// nested type is defined in its own header.
struct OpenAI::StreamingResponses {
  class StreamingEvent;  // streaming/streaming_event.hpp
};

}  // namespace velmora::LLM
