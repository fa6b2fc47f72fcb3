#pragma once

#include <memory>
#include <string>

#include "velmora/auth/authorization.hpp"
#include "velmora/streaming/streaming_event.hpp"

namespace velmora::detail {

// The text of an event stream, one event at a time, for the text and the structured streams: a delta
// gives its text; a completed response hands its cost token to the authorization provider (whose error
// is thrown), or when it has none writes "Warning! No cost token received in response.": a soft
// assertion where a cost token is expected (the relay wire format, see LLM::expectsCostToken), else a
// debug line; every other event gives nothing.
class EventText {
 public:
  using StreamingEvent = LLM::OpenAI::StreamingResponses::StreamingEvent;

  // Throws std::invalid_argument for a null provider.
  EventText(std::shared_ptr<LLM::Authorization::AuthorizationProvider> authorizationProvider, bool costTokenExpected);

  // The text `event` carries (valid while the event lives), or null.
  const std::string* operator()(const StreamingEvent& event) const;

 private:
  std::shared_ptr<LLM::Authorization::AuthorizationProvider> authorizationProvider_;
  bool costTokenExpected_;
};

}  // namespace velmora::detail
