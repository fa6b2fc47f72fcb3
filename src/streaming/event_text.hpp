#pragma once

#include <memory>
#include <string>

#include "velmora/auth/authorization.hpp"
#include "velmora/streaming/streaming_event.hpp"

namespace velmora::detail {

// The text of an event stream, one event at a time, for the text and the structured streams: a delta
// gives its text; a completed response hands its cost token to the authorization provider (whose error
// is thrown), or raises the soft assertion "Warning! No cost token received in response." when it has
// none; every other event gives nothing.
class EventText {
 public:
  using StreamingEvent = LLM::OpenAI::StreamingResponses::StreamingEvent;

  // Throws std::invalid_argument for a null provider.
  explicit EventText(std::shared_ptr<LLM::Authorization::AuthorizationProvider> authorizationProvider);

  // The text `event` carries (valid while the event lives), or null.
  const std::string* operator()(const StreamingEvent& event) const;

 private:
  std::shared_ptr<LLM::Authorization::AuthorizationProvider> authorizationProvider_;
};

}  // namespace velmora::detail
