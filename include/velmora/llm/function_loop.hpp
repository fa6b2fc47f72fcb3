#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/llm/function_set.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/openai/request_options.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/streaming/answer_part.hpp"
#include "velmora/support/async_throwing_stream.hpp"

namespace velmora::LLM {

// How runFunctions and streamFunctions run a conversation, filled by name; what is left out keeps its
// default.
struct FunctionLoopOptions {
  // Sent with every turn (a turn that continues a response does not inherit them).
  std::optional<std::string> instructions{};
  // The most replies the loop asks for; a reply that still calls functions at the last turn is
  // FunctionCallError::tooManyTurns.
  std::int64_t maxTurns = 8;
  // Lets the model call several functions in one reply ("parallel_tool_calls": true) and runs their
  // handlers at once, each on a thread of its own. Otherwise they run one after another, in the order
  // of the calls, and "parallel_tool_calls" is not sent (the server's default then applies).
  bool parallelCalls = false;
  // A handler's exception (and a call of an unknown function, or arguments that do not decode) goes
  // to the model as the call's output ("error: " and the exception's message) instead of ending the
  // loop with the exception.
  bool handlerErrorsToModel = false;
  // Sent with the first turn only, so that a forced call cannot repeat forever.
  std::optional<OpenAI::Responses::Request::ToolChoice> toolChoice{};
  // What every turn adds to its request, as for any other call (see RequestOptions): the output bound,
  // reasoning effort, metadata, headers and call settings apply to each turn alike. A
  // previousResponseID is continued by the first turn; every later turn continues the reply before it.
  // A streamed turn, as every stream, is sent again only before its first event has reached the stream.
  RequestOptions request{};
};

// Runs a conversation with the host's functions to its end: sends `prompt` to `openAI`'s model
// (default gpt41nano) with the functions as tools, runs the handler of every call of the reply, sends
// the outputs back as function_call_output items continuing that reply (previous_response_id), and
// repeats until a reply holds no calls; its text is the answer ("Oops" when it has none). Each turn
// asks the provider for one credential and hands it the reply's cost token, once. Errors: those of
// the calls (see OpenAI::prompt), FunctionCallError::tooManyTurns, and those of the handlers (see
// FunctionSet::run and `handlerErrorsToModel`); with parallel calls, the first of them in call order
// after every handler has returned. std::invalid_argument for a value without authorization provider.
std::string runFunctions(const OpenAI& openAI, const std::string& prompt, const FunctionSet& functions,
                         const FunctionLoopOptions& options = {});

// The same conversation, streamed: every turn is a streamed request, and the stream returned at once
// delivers the parts of each reply as they are read (see streamAnswerParts), turn after turn, text
// deltas and calls in the model's order; the answer is the text of the last reply. A call's handler
// starts as soon as its callArguments part has been delivered, while the model may still be writing
// (with parallel calls on a thread of its own, else on the loop's thread, which holds back the parts
// after it until the handler returns); once the reply has ended, every handler has returned and the
// outputs go out with the next turn. The stream ends normally after a reply without calls, and with
// the errors of runFunctions (a handler's once its reply has ended) or those of the streams (see
// streamAnswerParts). Each turn asks the provider for one credential and hands it the reply's cost
// token, once. `functions` is copied; the handlers run on threads of the library's. Cancelling or
// dropping the stream stops the request of the running turn and starts no other (a handler that runs
// is waited for). std::invalid_argument, thrown at once, for a value without authorization provider.
AsyncThrowingStream<AnswerPart> streamFunctions(const OpenAI& openAI, const std::string& prompt,
                                                const FunctionSet& functions, const FunctionLoopOptions& options = {});

}  // namespace velmora::LLM
