#pragma once

#include <memory>
#include <string>

#include "velmora/auth/authorization.hpp"
#include "velmora/json/token_streaming_parser.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/openai/request_protocols.hpp"
#include "velmora/support/async_throwing_stream.hpp"

namespace velmora::LLM {

// Streamed Responses calls: the scope of the event model and of the streaming entry points. Each
// nested type is defined in its own header.
//
// Every stream here is fed by the body reader of one request: its transfer on the library's one event
// loop, which decodes each line and runs every stage (events to text, text to JSON events, JSON to
// values) on the loop's thread as the line arrives. No stream has a thread of its own. A host reads a
// stream either way:
//  - push: std::move(stream).subscribe(onElement, onCompletion); the callbacks run on the loop thread,
//    so they must be quick and must not wait for another stream. Nothing is handed between threads:
//    the way to carry many concurrent streams;
//  - pull: next() or range-for on a thread of the host's, woken for every element.
//
// The reader of a running request is kept in StreamingTaskCache under the request's key, which refuses
// an identical request (OpenAIError::duplicateRequest) until the reader has ended; it leaves the cache
// as part of its ending, so the same request may be sent again as soon as its stream has ended.
struct OpenAI::StreamingResponses {
  class StreamingEvent;  // streaming/streaming_event.hpp

  // Sends `request` (its record asks for a streamed answer) and waits for the response head: a
  // status other than exactly 200 throws URLError badServerResponse with that status in httpStatus(),
  // without reading the body (so without the server's message); a
  // transport failure throws its URLError; an identical request that is still streaming throws
  // OpenAIError::duplicateRequest, and nothing is sent. 120 seconds of inactivity end the stream with
  // URLError timedOut; for a private-access-token credential the relay switch disableOrvinRelay is read
  // now.
  //
  // The events arrive as the body does, read as the server-sent events standard reads an event stream
  // (a byte-order mark, "data:" with or without its space, one event's data over several "data:" lines
  // joined with line feeds, comments, CR, LF or CRLF line ends), the data of each event decoded as
  // StreamingEvent::decodeLine decodes the text after "data: ". A failure event, an event named "error"
  // whose data has no known "type" (it ends the stream with OpenAIError::error and the server's message)
  // or data that does not decode ends the stream with its error, a transfer failure with its URLError.
  // The request asks for "text/event-stream" (Accept) unless it names what it accepts. The completed
  // response is the last event: what the server sends after it is read off and ignored (a debug line),
  // and a body that ends before any of response.completed, response.failed or response.incomplete ends
  // the stream with URLError networkConnectionLost ("the answer was cut short: ..."). Cancelling or
  // dropping the stream does not stop the reader, which reads on to the end of the body: to stop it,
  //   StreamingTaskCache::shared().cancelTask(StreamingTaskCache::key(request));
  // which ends the stream with URLError cancelled. Throws std::logic_error when called from inside a
  // stream's callback on the loop thread, where the head could never arrive.
  template <OpenAIRequest R>
  static AsyncThrowingStream<StreamingEvent> submitStreamingRequest(const R& request);

  // The text of an event stream: each delta's text in order. A completed response hands its cost token
  // to `authorizationProvider` (submit; its error ends the text stream after the text before it). One
  // without a cost token writes "Warning! No cost token received in response.": a soft assertion when
  // the configured OpenAI base address expects cost tokens (LLM::expectsCostToken, asked when the
  // response completes), else a debug line. The events' error ends the text stream with the same error. Returns at once. Cancelling or dropping
  // the text stream stops reading `events` but not their reader (see submitStreamingRequest).
  // Throws std::invalid_argument for a null provider.
  static AsyncThrowingStream<std::string> convertEventStreamToStringStream(
      AsyncThrowingStream<StreamingEvent> events,
      std::shared_ptr<Authorization::AuthorizationProvider> authorizationProvider);

  // The JSON events (TokenStreamingParser::parseEvents) of the text of `request`'s streamed answer:
  // submitStreamingRequest, then convertEventStreamToStringStream, with their errors.
  template <OpenAIRequest R>
  static AsyncThrowingStream<TokenStreamingParser::JSONEvent> streamJSONEvents(
      const R& request, std::shared_ptr<Authorization::AuthorizationProvider> authorizationProvider);

  // The values of the structured answer to `request`: one T for every completed JSON object of its text
  // that decodes as T (anything nlohmann/json decodes), as soon as the object has closed, in the order
  // the objects close (see TokenStreamingParser::parseObjects); a missing cost token is reported as by
  // convertEventStreamToStringStream, for the request's own endpoint. Returns at once, without waiting
  // for the response; every failure (those of submitStreamingRequest and convertEventStreamToStringStream,
  // and the parser's errors) ends the stream. Cancelling or dropping the stream before its end stops
  // the reader through the task cache.
  template <typename T, OpenAIRequest R>
  static AsyncThrowingStream<T> submitTypedResponseStructured(
      const R& request, std::shared_ptr<Authorization::AuthorizationProvider> authorizationProvider);
};

}  // namespace velmora::LLM


// The event model, and with it the templates' definitions (streaming/streaming_driver.hpp).
#include "velmora/streaming/streaming_event.hpp"
