/*
 * Opens text and structured streams over Responses requests. Both paths put an EventText between
 * the events and the consumer, so deltas become text and the completed event settles its cost
 * token in one place. The text path wraps an event stream in another stream; the structured path
 * gives the reader a sink that parses the text into objects.
 */
#include "velmora/streaming/streaming_driver.hpp"

#include <stdexcept>

#include "streaming/event_reader.hpp"
#include "streaming/event_text.hpp"
#include "streaming/structured_object_sink.hpp"
#include "velmora/openai/base_url.hpp"
#include "velmora/rest/responses.hpp"
#include "velmora/rest/responses_request.hpp"

namespace velmora::LLM {

AsyncThrowingStream<std::string> OpenAI::StreamingResponses::convertEventStreamToStringStream(
    AsyncThrowingStream<StreamingEvent> events,
    std::shared_ptr<Authorization::AuthorizationProvider> authorizationProvider) {
  return transform<std::string>(
      std::move(events), [text = detail::EventText(std::move(authorizationProvider), openAIEndpoint("/v1/responses"))](
                             StreamingEvent event, const AsyncThrowingStream<std::string>::Continuation& out) {
        if (const std::string* delta = text(event)) out.yield(*delta);
      });
}

AsyncThrowingStream<std::string> OpenAI::Responses::submitSimpleStreaming(
    const std::string& prompt, std::shared_ptr<Authorization::AuthorizationProvider> authorizationProvider, ModelName model,
    const std::string& instructions) {
  // Checked here because the next line already uses the provider, before EventText could refuse a
  // null one.
  if (!authorizationProvider) throw std::invalid_argument("a text stream needs an authorization provider");
  Request request(authorizationProvider->requestAuthorization(), std::move(model));
  request.stream = true;
  request.input = Input::string(prompt);
  request.instructions = instructions;
  request.exclude = std::vector{Request::Exclude::instructions};
  return StreamingResponses::convertEventStreamToStringStream(StreamingResponses::submitStreamingRequest(request),
                                                              std::move(authorizationProvider));
}

}  // namespace velmora::LLM

namespace velmora::detail {

StreamingTaskCache::TaskHandle openStructuredStream(
    const HTTPRequest& request, const LLM::Authorization& authorization, StreamingTaskCache::Key key,
    std::shared_ptr<LLM::Authorization::AuthorizationProvider> authorizationProvider,
    StructuredStreamCallbacks callbacks) {
  // The sink is built before the reader is opened, so a null provider throws from EventText with
  // no reader started. The request's own URL decides how a missing cost token is reported.
  return openEventReader(
      request, authorization, key,
      std::make_shared<StructuredObjectSink>(
          EventText(std::move(authorizationProvider), request.url), std::move(callbacks)));
}

}  // namespace velmora::detail
