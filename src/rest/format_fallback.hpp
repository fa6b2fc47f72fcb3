#pragma once

#include "transport/transfer_settings.hpp"
#include "velmora/detail/support/http_reply.hpp"
#include "velmora/support/http_request.hpp"

namespace velmora::detail {

// A whole call: sendRequest (transport/http_transport.hpp), and once more in the public wire format
// when the reply refuses the relay format's "exclude" (detail::publicFormatResend): the reply to that.
HTTPReply sendWithFormatFallback(const HTTPRequest& request, const TransferSettings& settings);

}  // namespace velmora::detail
