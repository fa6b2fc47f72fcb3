/*
 * Turns stream events into text and settles the cost token on the way: a caller passes each event
 * through operator() and forwards what comes back when it is not null.
 */
#include "streaming/event_text.hpp"

#include <stdexcept>

#include "velmora/openai/base_url.hpp"
#include "velmora/support/logging.hpp"

namespace velmora::detail {

EventText::EventText(std::shared_ptr<LLM::Authorization::AuthorizationProvider> authorizationProvider, URL endpoint)
    : authorizationProvider_(std::move(authorizationProvider)), endpoint_(std::move(endpoint)) {
  // The member is tested, not the parameter, which has been moved from by now.
  if (!authorizationProvider_) throw std::invalid_argument("a text stream needs an authorization provider");
}

const std::string* EventText::operator()(const StreamingEvent& event) const {
  switch (event.kind()) {
    case StreamingEvent::Kind::delta: return &event.delta().delta;
    case StreamingEvent::Kind::completed:
      if (const auto& costToken = event.completed().response.costToken) {
        authorizationProvider_->submit(*costToken);
      } else if (!LLM::expectsCostToken(endpoint_)) {
        velmoraLog().debug("Warning! No cost token received in response.");
      } else {
        logAssertionFailure("Warning! No cost token received in response.", {}, "convertEventStreamToStringStream",
                            __FILE__, __LINE__);
      }
      // The completed event gives no text on any of the three branches, so a caller has nothing to
      // forward.
      return nullptr;
    default: return nullptr;
  }
}

}  // namespace velmora::detail
