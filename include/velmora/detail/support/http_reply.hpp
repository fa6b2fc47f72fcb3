#pragma once

#include "velmora/support/bytes.hpp"
#include "velmora/support/http_response.hpp"

namespace velmora::detail {

// A whole reply: its metadata and its body.
struct HTTPReply {
  HTTPResponse response;
  Bytes body;
};

}  // namespace velmora::detail
