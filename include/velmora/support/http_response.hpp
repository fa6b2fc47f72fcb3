#pragma once

#include "velmora/support/http_headers.hpp"

namespace velmora {

// The metadata of an HTTP reply: its final status and header fields (as the server sent them, in
// order; interim 1xx replies are not kept).
struct HTTPResponse {
  int statusCode = 0;
  HTTPHeaders headers;

  friend bool operator==(const HTTPResponse&, const HTTPResponse&) = default;
};

}  // namespace velmora
