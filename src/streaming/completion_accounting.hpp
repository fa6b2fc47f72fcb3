#pragma once

#include "velmora/auth/authorization.hpp"
#include "velmora/streaming/streaming_event.hpp"

namespace velmora::detail {

// What a completed response leaves behind in the streams of stored templates and of images: its usage
// in LLM::OpenAI::usage, then its cost token in LLM::OpenAI::costToken and handed to `provider`
// (whose error is thrown). Without a cost token: the debug line "Warning! No cost token received in
// response." on velmoraLog(), and nothing else.
void recordCompletion(const LLM::OpenAI::StreamingResponses::StreamingEvent::Completed::CompletedResponse& response,
                      LLM::Authorization::AuthorizationProvider& provider);

}  // namespace velmora::detail
