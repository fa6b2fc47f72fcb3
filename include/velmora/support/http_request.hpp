#pragma once

#include <chrono>
#include <string>

#include "velmora/support/bytes.hpp"
#include "velmora/support/call_settings.hpp"
#include "velmora/support/http_headers.hpp"
#include "velmora/support/url.hpp"

namespace velmora {

// One HTTP request as the library sends it.
struct HTTPRequest {
  explicit HTTPRequest(URL url) : url(std::move(url)) {}

  URL url;
  std::string method = "GET";
  // The request's own inactivity timeout: the transfer fails when no byte moves for this long. A call
  // whose client sets its own timeout uses that one instead. Longer than a year counts as a year.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  HTTPHeaders headers;
  Bytes body;
  // How the call is sent (timeouts beyond `timeout`), from the record's `callSettings`.
  CallSettings callSettings{};

  friend bool operator==(const HTTPRequest&, const HTTPRequest&) = default;
};

}  // namespace velmora
