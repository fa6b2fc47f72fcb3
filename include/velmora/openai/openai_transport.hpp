/*
 * Carries a typed request through encoding, sending, reply checking and decoding, then runs the
 * result's optional post-processing step. submit does the sending and hands the raw reply to
 * process.
 */
#pragma once

#include <nlohmann/json.hpp>

#include "velmora/detail/openai/openai_transport.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/openai/openai_error.hpp"

namespace velmora::LLM {

template <OpenAIResponse T, OpenAIRequest R>
T OpenAI::submit(const R& request, Authorization::AuthorizationProvider& authorizationProvider) {
  // Encoded before sending, so an encoding error leaves nothing sent.
  const HTTPRequest http = makeHTTPRequest(request);
  const auto reply = detail::sendOpenAIRequest(http, detail::authorizationOf(request));
  return process<T>(reply.body, reply.response, request, authorizationProvider);
}

template <OpenAIResponse T, OpenAIRequest R>
T OpenAI::process(const Bytes& data, const HTTPResponse& response, const R& request,
                  Authorization::AuthorizationProvider& authorizationProvider) {
  T value = detail::checkedReply(data, response, detail::authorizationOf(request), authorizationProvider)
                .template get<T>();
  if constexpr (HasPostProcessing<T, R>) {
    try {
      value.postProcess(request, authorizationProvider);
    } catch (OpenAIError& error) {
      // Edits the caught object itself, and the bare throw passes it on; other exception types
      // leave without this ID.
      error.setRequestID(response.requestID());  // a refusal in the answer comes from this reply too
      throw;
    }
  } else {
    // Makes a mismatched postProcess a compile error instead of silently skipping it.
    static_assert(!requires { &T::postProcess; },
                  "the result type's postProcess does not accept this request type");
  }
  return value;
}

}  // namespace velmora::LLM
