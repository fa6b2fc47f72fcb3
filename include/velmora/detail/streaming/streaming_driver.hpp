#pragma once

#include <exception>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "velmora/auth/authorization.hpp"
#include "velmora/streaming/streaming_responses.hpp"
#include "velmora/streaming/streaming_task_cache.hpp"
#include "velmora/support/async_throwing_stream.hpp"
#include "velmora/support/http_request.hpp"

namespace velmora::detail {

// What the templates of streaming/streaming_driver.hpp call.

// submitStreamingRequest for the request's HTTP form, credential and key.
AsyncThrowingStream<LLM::OpenAI::StreamingResponses::StreamingEvent> submitEventStream(
    const HTTPRequest& request, const LLM::Authorization& authorization, StreamingTaskCache::Key key);

// What the structured stream's chain hands on, on the loop thread: the JSON of each completed object
// (valid during the call), then the end (null for a normal one).
struct StructuredStreamCallbacks {
  std::function<void(const nlohmann::json&)> onObject;
  std::function<void(std::exception_ptr)> onEnd;
};

// Opens the structured stream of a request without waiting: its reader, the text of its events and the
// token parser's stages, chained on the loop thread. A refusal or a failed start ends it at once.
// Answers the reader's handle.
StreamingTaskCache::TaskHandle openStructuredStream(
    const HTTPRequest& request, const LLM::Authorization& authorization, StreamingTaskCache::Key key,
    std::shared_ptr<LLM::Authorization::AuthorizationProvider> authorizationProvider,
    StructuredStreamCallbacks callbacks);

}  // namespace velmora::detail

