#pragma once

#include <optional>
#include <string>

#include "velmora/support/http_headers.hpp"

namespace velmora {

// The metadata of an HTTP reply: its final status and header fields (as the server sent them, in
// order; interim 1xx replies are not kept).
struct HTTPResponse {
  int statusCode = 0;
  HTTPHeaders headers;

  // The server's identifier of the exchange (its x-request-id header), which OpenAI's support asks for.
  std::optional<std::string> requestID() const { return headers.value("x-request-id"); }

  friend bool operator==(const HTTPResponse&, const HTTPResponse&) = default;
};

}  // namespace velmora
