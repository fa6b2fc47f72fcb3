/*
 * Joins the caller's request to the non-template functions in detail, so the templates only turn a
 * request into an HTTP request, an authorization and a cache key, and JSON objects into T. The
 * event and JSON routes open the request in the calling thread and throw its errors there; the
 * structured route puts its errors into the stream it returns.
 */
#pragma once

// The definitions of the streaming entry points' templates (streaming/streaming_responses.hpp).

#include <exception>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "velmora/auth/authorization.hpp"
#include "velmora/detail/json/decoded_object.hpp"
#include "velmora/detail/streaming/streaming_driver.hpp"
#include "velmora/json/token_streaming_parser.hpp"
#include "velmora/openai/request_protocols.hpp"
#include "velmora/streaming/streaming_event.hpp"
#include "velmora/streaming/streaming_responses.hpp"
#include "velmora/streaming/streaming_task_cache.hpp"
#include "velmora/support/async_throwing_stream.hpp"

namespace velmora::LLM {

template <OpenAIRequest R>
AsyncThrowingStream<OpenAI::StreamingResponses::StreamingEvent> OpenAI::StreamingResponses::submitStreamingRequest(
    const R& request) {
  return detail::submitEventStream(makeHTTPRequest(request), detail::authorizationOf(request),
                                   StreamingTaskCache::key(request));
}

template <OpenAIRequest R>
AsyncThrowingStream<TokenStreamingParser::JSONEvent> OpenAI::StreamingResponses::streamJSONEvents(
    const R& request, std::shared_ptr<Authorization::AuthorizationProvider> authorizationProvider) {
  // The inner call runs first, so this blocks until the response head is in, and a duplicate
  // request throws before any parsing is set up.
  return TokenStreamingParser::parseEvents(
      convertEventStreamToStringStream(submitStreamingRequest(request), std::move(authorizationProvider)));
}

template <typename T, OpenAIRequest R>
AsyncThrowingStream<T> OpenAI::StreamingResponses::submitTypedResponseStructured(
    const R& request, std::shared_ptr<Authorization::AuthorizationProvider> authorizationProvider) {
  // Made before anything that can throw, so that a failure has a stream to end.
  auto made = AsyncThrowingStream<T>::makeStream();
  std::exception_ptr failure;
  try {
    const auto key = StreamingTaskCache::key(request);
    const auto reader = detail::openStructuredStream(
        makeHTTPRequest(request), detail::authorizationOf(request), key, std::move(authorizationProvider),
        detail::StructuredStreamCallbacks{
            [out = made.second](const nlohmann::json& object) {
              // An object that does not decode as T is skipped and the stream goes on.
              if (auto value = detail::decodedObject<T>(object)) out.yield(std::move(*value));
            },
            [out = made.second](std::exception_ptr error) { out.finish(std::move(error)); },
        });
    // Only cancellation stops the reader. The reader goes along with the key because an identical
    // later request may by then be using that key.
    made.second.onTermination([key, reader](StreamTermination termination) {
      if (termination == StreamTermination::cancelled) StreamingTaskCache::shared().cancelTask(key, reader);
    });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) made.second.finish(std::move(failure));
  return std::move(made.first);
}

}  // namespace velmora::LLM
