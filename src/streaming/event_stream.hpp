#pragma once

#include <functional>

#include "velmora/auth/authorization.hpp"
#include "velmora/streaming/streaming_event.hpp"
#include "velmora/streaming/streaming_task_cache.hpp"
#include "velmora/support/async_throwing_stream.hpp"
#include "velmora/support/http_request.hpp"

namespace velmora::detail {

using EventStream = AsyncThrowingStream<LLM::OpenAI::StreamingResponses::StreamingEvent>;

// submitEventStream, which waits until the head has arrived, is declared with the templates that
// call it (streaming/streaming_driver.hpp). This is the same, with a function that stops the reader
// through the task cache (any thread, more than once; without effect once the reader has ended). The
// stream has no termination handler: cancelling or dropping it leaves the reader running.
struct OpenedEventStream {
  EventStream stream;
  std::function<void()> cancelRequest;
};
OpenedEventStream submitCancellableEventStream(const HTTPRequest& request, const LLM::Authorization& authorization,
                                               StreamingTaskCache::Key key);

}  // namespace velmora::detail
