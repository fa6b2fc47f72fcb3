#pragma once

#include <cstdint>

#include "transport/transfer_settings.hpp"
#include "velmora/auth/authorization.hpp"

namespace velmora::detail {

// The ways an OpenAI API call is sent, side by side. Each call is one fresh transfer, and for a
// private-access-token credential the relay switch LLM::OpenAI::disableOrvinRelay, read when the call
// starts, makes it bypass any configured proxy (an API-key call leaves the proxy as configured).
enum class CallPolicy : std::uint8_t {
  // LLM::OpenAI::submit (responses, stored prompt templates; openai/openai_transport.hpp): at most 120
  // seconds without a byte, and the reply probed for an API error object before its status.
  submitted,
  // Image generations and moderation (src/rest/status_checked_call.hpp): no timeout of the client's
  // own (the request's inactivity timeout applies), the body never probed, any status but 200 is
  // URLError badServerResponse.
  statusChecked,
  // Streamed responses (src/streaming): at most 120 seconds without a byte; any status but 200 is
  // URLError badServerResponse with the server's message from the first 64 KiB of the body.
  streamed,
};

// The transfer settings of one call under `policy`.
TransferSettings clientConfiguration(const LLM::Authorization& authorization, CallPolicy policy);

}  // namespace velmora::detail
