#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <velmora/openai/openai.hpp>
#include <velmora/streaming/streaming_responses.hpp>
#include <velmora/support/bytes.hpp>

#include "interrupt.hpp"

// A text answer of OpenAI streamed event by event rather than as LLM::stream's text, so that the
// completed response's id (which a conversation continues from) and usage are at hand.
namespace velmora::cli {

struct AnswerRequest {
  std::string text;
  std::string instructions;
  std::optional<std::vector<Bytes>> images;
  std::optional<std::string> previousResponseID;
};

using CompletedResponse = LLM::OpenAI::StreamingResponses::StreamingEvent::Completed::CompletedResponse;

// Sends the request that LLM::stream sends for `request` (with previous_response_id when given) and
// hands each text delta to `show` the moment it arrives; returns the completed response. Ctrl-C
// (`interrupt`) stops the request, also while it waits for the server's first byte: then it returns
// nothing and interrupt->interrupted() is true. Every other failure is the library's error, thrown
// after the deltas before it.
std::optional<CompletedResponse> streamAnswer(const LLM::OpenAI& openAI, const AnswerRequest& request,
                                              const std::function<void(std::string_view)>& show,
                                              StreamInterrupt* interrupt);

}  // namespace velmora::cli
