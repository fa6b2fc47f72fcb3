#include "answer_stream.hpp"

#include <stdexcept>

#include <velmora/openai/model.hpp>
#include <velmora/rest/make_input.hpp>
#include <velmora/rest/responses_request.hpp>
#include <velmora/streaming/streaming_driver.hpp>
#include <velmora/streaming/streaming_event.hpp>
#include <velmora/streaming/streaming_task_cache.hpp>

#include "error_report.hpp"

namespace velmora::cli {

std::optional<CompletedResponse> streamAnswer(const LLM::OpenAI& openAI, const AnswerRequest& request,
                                              const std::function<void(std::string_view)>& show,
                                              StreamInterrupt* interrupt) {
  using LLM::OpenAI;
  using Request = OpenAI::Responses::Request;
  using Event = OpenAI::StreamingResponses::StreamingEvent;
  if (!openAI.authorizationProvider) throw std::invalid_argument("LLM::OpenAI has no authorization provider");
  // The request of OpenAI::stream, field for field.
  Request streamed(openAI.authorizationProvider->requestAuthorization(),
                   openAI.model.value_or(OpenAI::Model::gpt41nano));
  streamed.stream = true;
  streamed.exclude = std::vector{Request::Exclude::instructions};
  streamed.input = LLM::makeInput(request.text, request.images);
  streamed.instructions = request.instructions;
  streamed.previousResponseID = request.previousResponseID;

  // The task cache stops the reader, which ends the stream with URLError cancelled.
  const auto key = StreamingTaskCache::key(streamed);
  const auto stop = [key] { StreamingTaskCache::shared().cancelTask(key); };
  std::optional<CompletedResponse> completed;
  try {
    const CancelOnInterrupt whileWaiting(interrupt, stop);
    auto events = OpenAI::StreamingResponses::submitStreamingRequest(streamed);
    // A Ctrl-C that came before the reader was in the cache is acted on now.
    const CancelOnInterrupt whileReading(interrupt, stop);
    readingReply([&] {
      while (auto event = events.next()) {
        if (event->kind() == Event::Kind::delta) {
          show(event->delta().delta);
        } else if (event->kind() == Event::Kind::completed) {
          completed = event->completed().response;
        }
      }
    });
  } catch (...) {
    if (interrupt && interrupt->interrupted()) return std::nullopt;
    throw;
  }
  if (interrupt && interrupt->interrupted()) return std::nullopt;
  // The library ends a body that stops before the completed response with an error of its own.
  if (!completed) throw std::runtime_error("the stream ended without its completed response");
  return completed;
}

}  // namespace velmora::cli
