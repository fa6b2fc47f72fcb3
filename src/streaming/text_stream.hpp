#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "velmora/auth/authorization.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/support/request_stream.hpp"

namespace velmora::detail {

// The text stream of a streamed Responses request, opened without waiting (see openRequestReader):
// each delta's text is yielded, then handed to `feed` when there is one, once the stream has handed it
// over (see Continuation::afterHandover, on whose thread it runs); an exception from it ends the stream
// and stops the reader, unless the answer had ended already. With an `accounting` provider a completed
// response is recorded (recordCompletion, whose error ends the stream likewise); without one it is
// passed over. The stream has no termination handler: dropping it leaves the reader running, and
// cancelRequest() stops it through the task cache.
RequestStream<std::string> openTextStream(const LLM::OpenAI::Responses::Request& request,
                                          std::function<void(std::string_view)> feed,
                                          std::shared_ptr<LLM::Authorization::AuthorizationProvider> accounting);

}  // namespace velmora::detail
