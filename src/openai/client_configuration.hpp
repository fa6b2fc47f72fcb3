#pragma once

#include <chrono>
#include <optional>

#include "transport/transfer_settings.hpp"
#include "velmora/auth/authorization.hpp"

namespace velmora::detail {

// The client settings of one OpenAI API call: the client's request timeout when the call sets one, and
// for a private-access-token credential the relay switch LLM::OpenAI::disableOrvinRelay, read now,
// which makes the call bypass any configured proxy. An API-key call leaves the proxy as configured.
TransferSettings clientConfiguration(const LLM::Authorization& authorization,
                                     std::optional<std::chrono::milliseconds> requestTimeout);

}  // namespace velmora::detail
