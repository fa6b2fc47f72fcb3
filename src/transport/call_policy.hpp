#pragma once

#include <cstdint>

#include "transport/transfer_settings.hpp"
#include "velmora/support/call_settings.hpp"

namespace velmora::detail {

// The ways an OpenAI API call is sent, side by side. Each call is one fresh transfer; whether it goes
// around a configured proxy is the caller's (see detail::bypassesProxy, openai/openai_transport.hpp).
// The timeouts of each are the defaults that CallSettings can replace.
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

// The transfer settings of one call under `policy`: the timeouts `call` gives, else the process's
// defaults (velmora::defaultCallSettings), else the policy's own.
TransferSettings transferSettings(CallPolicy policy, bool bypassProxy, const CallSettings& call = {});

}  // namespace velmora::detail
