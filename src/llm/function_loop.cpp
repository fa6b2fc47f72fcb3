#include "velmora/llm/function_loop.hpp"

#include <exception>
#include <future>
#include <stdexcept>
#include <utility>
#include <vector>

#include "velmora/openai/model.hpp"
#include "velmora/openai/openai_transport.hpp"
#include "velmora/rest/function_call_error.hpp"
#include "velmora/rest/responses_response.hpp"

namespace velmora::LLM {

namespace {

using Request = OpenAI::Responses::Request;
using Response = OpenAI::Responses::Response;
using Input = OpenAI::Responses::Input;
using FunctionCall = OpenAI::Responses::FunctionCall;

std::string errorOutput(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  } catch (...) {
    return "error: the function failed";
  }
}

// The outputs of one reply's calls, in call order; a handler's error is rethrown (the first in call
// order, once every handler has returned) unless it goes to the model.
std::vector<Input::FunctionCallOutput> runCalls(const FunctionSet& functions, const std::vector<FunctionCall>& calls,
                                                const FunctionLoopOptions& options) {
  std::vector<std::string> outputs(calls.size());
  std::vector<std::exception_ptr> errors(calls.size());
  const auto runOne = [&](std::size_t i) {
    try {
      outputs[i] = functions.run(calls[i]);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  if (options.parallelCalls && calls.size() > 1) {
    std::vector<std::future<void>> running;
    running.reserve(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) running.push_back(std::async(std::launch::async, runOne, i));
    for (auto& call : running) call.get();
  } else {
    for (std::size_t i = 0; i < calls.size(); ++i) runOne(i);
  }
  std::vector<Input::FunctionCallOutput> results;
  results.reserve(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (errors[i] && !options.handlerErrorsToModel) std::rethrow_exception(errors[i]);
    results.push_back({calls[i].callID, errors[i] ? errorOutput(errors[i]) : std::move(outputs[i])});
  }
  return results;
}

}  // namespace

std::string runFunctions(const OpenAI& openAI, const std::string& prompt, const FunctionSet& functions,
                         const FunctionLoopOptions& options) {
  if (!openAI.authorizationProvider) throw std::invalid_argument("the OpenAI value has no authorization provider");
  auto& provider = *openAI.authorizationProvider;
  std::optional<Input> input = Input::string(prompt);
  std::optional<std::string> previousResponseID;
  for (std::int64_t turn = 1; turn <= options.maxTurns; ++turn) {
    Request request(provider.requestAuthorization(), openAI.model.value_or(OpenAI::Model::gpt41nano));
    request.input = std::move(input);
    request.instructions = options.instructions;
    request.previousResponseID = previousResponseID;
    request.tools = functions.tools();
    if (turn == 1) request.toolChoice = options.toolChoice;
    if (options.parallelCalls) request.parallelToolCalls = true;
    request.exclude = std::vector{Request::Exclude::instructions};
    const auto reply = OpenAI::submit<Response>(request, provider);

    const auto calls = reply.functionCalls();
    if (calls.empty()) return reply.firstMessageText().value_or("Oops");
    input = Input::functionCallOutputs(runCalls(functions, calls, options));
    previousResponseID = reply.id;
  }
  throw FunctionCallError::tooManyTurns(options.maxTurns);
}

}  // namespace velmora::LLM
