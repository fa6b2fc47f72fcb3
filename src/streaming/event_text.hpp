#pragma once

#include <memory>
#include <string>

#include "velmora/auth/authorization.hpp"
#include "velmora/streaming/streaming_event.hpp"
#include "velmora/support/url.hpp"

namespace velmora::detail {

// The text of an event stream, one event at a time, for the text and the structured streams: a delta
// gives its text; a completed response hands its cost token to the authorization provider (whose error
// is thrown), or when it has none writes "Warning! No cost token received in response.": a soft
// assertion where a reply from `endpoint` is expected to carry one (the relay wire format, see
// LLM::expectsCostToken, asked then: the base address may have answered in the public format since),
// else a debug line; every other event gives nothing.
class EventText {
 public:
  using StreamingEvent = LLM::OpenAI::StreamingResponses::StreamingEvent;

  // Throws std::invalid_argument for a null provider.
  EventText(std::shared_ptr<LLM::Authorization::AuthorizationProvider> authorizationProvider, URL endpoint);

  // The text `event` carries (valid while the event lives), or null.
  const std::string* operator()(const StreamingEvent& event) const;

 private:
  std::shared_ptr<LLM::Authorization::AuthorizationProvider> authorizationProvider_;
  URL endpoint_;
};

}  // namespace velmora::detail
