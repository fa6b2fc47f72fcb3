#include "velmora/llm/function_loop.hpp"

#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <vector>

#include "rest/request_options_fields.hpp"
#include "streaming/answer_part_stream.hpp"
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

// The handlers of one reply's calls, each started as its call is handed over: at once on this thread,
// or with parallel calls on a thread of its own. outputs() waits for every one of them and answers
// the outputs in the order the calls came; a handler's error is rethrown there (the first in that
// order) unless it goes to the model. Destroyed early, it still waits for the handlers that run.
class CallRunner {
 public:
  CallRunner(const FunctionSet& functions, const FunctionLoopOptions& options)
      : functions_(functions), options_(options) {}

  void start(FunctionCall call) {
    auto output = std::async(options_.parallelCalls ? std::launch::async : std::launch::deferred,
                             [&functions = functions_, call] { return functions.run(call); });
    if (!options_.parallelCalls) output.wait();  // runs the deferred handler here and now
    running_.push_back({std::move(call), std::move(output)});
  }

  bool empty() const noexcept { return running_.empty(); }

  std::vector<Input::FunctionCallOutput> outputs() {
    std::vector<std::string> texts(running_.size());
    std::vector<std::exception_ptr> errors(running_.size());
    for (std::size_t i = 0; i < running_.size(); ++i) {
      try {
        texts[i] = running_[i].output.get();
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
    std::vector<Input::FunctionCallOutput> results;
    results.reserve(running_.size());
    for (std::size_t i = 0; i < running_.size(); ++i) {
      if (errors[i] && !options_.handlerErrorsToModel) std::rethrow_exception(errors[i]);
      results.push_back({running_[i].call.callID, errors[i] ? errorOutput(errors[i]) : std::move(texts[i])});
    }
    return results;
  }

 private:
  struct Running {
    FunctionCall call;
    std::future<std::string> output;
  };

  const FunctionSet& functions_;
  const FunctionLoopOptions& options_;
  std::vector<Running> running_;
};

// The requests of one conversation, turn by turn: the prompt first, then the outputs of each reply's
// calls continuing that reply.
class Turns {
 public:
  Turns(const OpenAI& openAI, const std::string& prompt, const FunctionSet& functions,
        const FunctionLoopOptions& options)
      : openAI_(openAI), functions_(functions), options_(options), input_(Input::string(prompt)) {
    if (!openAI.authorizationProvider) throw std::invalid_argument("the OpenAI value has no authorization provider");
  }

  bool more() const noexcept { return turn_ < options_.maxTurns; }

  // The next turn's request, holding a credential of the provider's.
  Request next() {
    ++turn_;
    Request request(provider().requestAuthorization(), openAI_.model.value_or(OpenAI::Model::gpt41nano));
    detail::addRequestOptions(request, options_.request);
    request.input = std::exchange(input_, std::nullopt);
    request.instructions = options_.instructions;
    if (previousResponseID_) request.previousResponseID = previousResponseID_;
    request.tools = functions_.tools();
    if (turn_ == 1) request.toolChoice = options_.toolChoice;
    if (options_.parallelCalls) request.parallelToolCalls = true;
    request.exclude = std::vector{Request::Exclude::instructions};
    return request;
  }

  // The reply `responseID` called functions, whose outputs the next turn sends.
  void continueWith(std::vector<Input::FunctionCallOutput> outputs, std::string responseID) {
    input_ = Input::functionCallOutputs(std::move(outputs));
    previousResponseID_ = std::move(responseID);
  }

  [[noreturn]] void tooManyTurns() const { throw FunctionCallError::tooManyTurns(options_.maxTurns); }

  Authorization::AuthorizationProvider& provider() const { return *openAI_.authorizationProvider; }

 private:
  const OpenAI& openAI_;
  const FunctionSet& functions_;
  const FunctionLoopOptions& options_;
  std::optional<Input> input_;
  std::optional<std::string> previousResponseID_;
  std::int64_t turn_ = 0;
};

}  // namespace

std::string runFunctions(const OpenAI& openAI, const std::string& prompt, const FunctionSet& functions,
                         const FunctionLoopOptions& options) {
  Turns turns(openAI, prompt, functions, options);
  while (turns.more()) {
    const auto reply = OpenAI::submit<Response>(turns.next(), turns.provider());
    const auto calls = reply.functionCalls();
    if (calls.empty()) return reply.firstMessageText().value_or("Oops");
    CallRunner runner(functions, options);
    for (const auto& call : calls) runner.start(call);
    turns.continueWith(runner.outputs(), reply.id);
  }
  turns.tooManyTurns();
}

AsyncThrowingStream<AnswerPart> streamFunctions(const OpenAI& openAI, const std::string& prompt,
                                                const FunctionSet& functions, const FunctionLoopOptions& options) {
  if (!openAI.authorizationProvider) throw std::invalid_argument("the OpenAI value has no authorization provider");
  using Parts = AsyncThrowingStream<AnswerPart>;
  return Parts::fromTask([openAI, prompt, functions, options](std::stop_token stop, const Parts::Continuation& out) {
    Turns turns(openAI, prompt, functions, options);
    while (turns.more()) {
      auto request = turns.next();
      request.stream = true;
      // Written on the transfer loop before the parts end, read here after they have.
      const auto responseID = std::make_shared<std::string>();
      auto parts = detail::openAnswerParts(request, openAI.authorizationProvider,
                                           [responseID](const std::string& id) { *responseID = id; });
      const std::stop_callback cancelTurn(stop, [&parts] { parts.cancel(); });
      CallRunner runner(functions, options);
      while (auto part = parts.next()) {
        std::optional<FunctionCall> closed;
        if (part->kind() == AnswerPart::Kind::callArguments) closed = part->call();
        out.yield(std::move(*part));
        if (closed) runner.start(std::move(*closed));
      }
      if (stop.stop_requested() || runner.empty()) return;
      turns.continueWith(runner.outputs(), *responseID);
    }
    turns.tooManyTurns();
  });
}

}  // namespace velmora::LLM
