#pragma once

#include <memory>

#include "velmora/auth/authorization.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/support/async_throwing_stream.hpp"
#include "velmora/support/bytes.hpp"

namespace velmora::detail {

// The image stream of a streamed Responses request that carries the image generation tool, as
// LLM::OpenAI::makeImageDataStream describes it, opened without waiting (see openRequestReader).
// `provider` takes the cost token; a null one ends the stream at once with std::invalid_argument,
// before anything is sent.
AsyncThrowingStream<Bytes> openImageDataStream(const LLM::OpenAI::Responses::Request& request,
                                               std::shared_ptr<LLM::Authorization::AuthorizationProvider> provider);

}  // namespace velmora::detail
