#pragma once

#include <functional>
#include <memory>

#include "streaming/event_reader.hpp"
#include "velmora/rest/responses_request.hpp"

namespace velmora::detail {

// Opens the body reader of a streamed Responses request into `sink`, without waiting (see
// openEventReader, which also refuses a request that is streaming already). A request whose HTTP form
// cannot be made ends `sink` at once, on this thread, with that error, and nothing is sent.
//
// Answers how to stop the reader: a function that cancels it through the task cache (it then ends
// `sink` with URLError cancelled), without effect once the reader has ended and for a request that was
// never sent. It may be called from any thread, more than once.
std::function<void()> openRequestReader(const LLM::OpenAI::Responses::Request& request,
                                        std::shared_ptr<EventSink> sink);

}  // namespace velmora::detail
