#pragma once

#include <functional>
#include <memory>
#include <string>

#include "velmora/auth/authorization.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/streaming/answer_part.hpp"

namespace velmora::detail {

// The stream of LLM::streamAnswerParts (which says what it delivers), and beside it what only the
// function loop needs: `onCompleted`, when given, gets the completed response's id on the transfer
// loop's thread, after its accounting and before the stream ends.
AsyncThrowingStream<LLM::AnswerPart> openAnswerParts(const LLM::OpenAI::Responses::Request& request,
                                                     std::shared_ptr<LLM::Authorization::AuthorizationProvider> provider,
                                                     std::function<void(const std::string&)> onCompleted);

}  // namespace velmora::detail
