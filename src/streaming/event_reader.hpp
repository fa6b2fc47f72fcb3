#pragma once

#include <exception>
#include <memory>

#include "velmora/auth/authorization.hpp"
#include "velmora/streaming/streaming_event.hpp"
#include "velmora/streaming/streaming_task_cache.hpp"
#include "velmora/support/http_request.hpp"

namespace velmora::detail {

// Where a body reader delivers. Every call but a refusal or a failed start (below) runs on the
// transfer loop's thread, one at a time.
class EventSink {
 public:
  using StreamingEvent = LLM::OpenAI::StreamingResponses::StreamingEvent;

  virtual ~EventSink() = default;
  // The head arrived with status 200; before any event.
  virtual void opened() {}
  // One decoded event. An exception ends the stream with it and stops the reader.
  virtual void event(StreamingEvent&& event) = 0;
  // Once, last, also for a stream that never opened: null when the answer completed, else the error. The
  // reader has left the task cache by then, so the same request may be opened again at once.
  virtual void ended(std::exception_ptr error) noexcept = 0;
};

// Opens a streamed request without waiting for it. In one step on the task cache the request's key
// is checked and the reader registered; a key that is held already ends `sink` at once, on this
// thread, with OpenAIError::duplicateRequest, and nothing is sent. A transfer that cannot be started
// ends it here too. The request goes with "Accept: text/event-stream" unless it has an Accept field of
// its own. Then the transfer runs on the loop: 120 seconds of inactivity at most, the relay switch read
// now for a private-access-token credential; a status other than 200 ends the stream with URLError
// badServerResponse carrying that status and the server's message, read from the first 64 KiB of the
// body as a whole call reads it (detail::rejectedReply), unless the refusal was of the relay format's
// "exclude": then the request goes once more in the public format (detail::publicFormatResend). With a
// retry policy in the call's settings, a refusal of a retried status, a connection failure or a body
// that ends before its first event sends the request again after the policy's wait (RetryCourse), so
// long as no event has reached `sink` (which is told of an opening once). The
// body is read as an event stream (EventStreamParser) and each event's data decoded (decodeEvent) into
// `sink`; a decoding error or an event named "error" ends the stream with its error. After a completed
// response the rest of the body is read off and not decoded (a debug line says so); a body that ends
// before the answer's end (completed or a failure event) ends the stream with URLError
// networkConnectionLost. Every error the stream ends with once the reply's head has come carries the
// reply's x-request-id (velmora::Error::requestID).
//
// Answers the reader's handle, also when it was refused (it is then in no cache entry).
StreamingTaskCache::TaskHandle openEventReader(const HTTPRequest& request, const LLM::Authorization& authorization,
                                               StreamingTaskCache::Key key, std::shared_ptr<EventSink> sink);

// Whether this thread is inside a reader's callback, where waiting for another stream could never end.
bool insideEventReader() noexcept;

}  // namespace velmora::detail
