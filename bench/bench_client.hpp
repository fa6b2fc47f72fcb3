// What the bench clients of the library share: the bench server's URL and headers from the end of the
// command line, a base address that carries those headers for requests the library builds itself,
// and a credential provider that needs no credential.
#pragma once

#include <cctype>
#include <stdexcept>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/auth/authorization.hpp"
#include "velmora/support/url.hpp"

namespace bench {

struct ServerArguments {
  std::string url;
  std::map<std::string, std::string> headers;
};

// argv[at] is the URL, the words after it 'Name: value' headers. No value without a URL or for a word
// without a colon.
inline std::optional<ServerArguments> serverArguments(int argc, char** argv, int at) {
  if (at >= argc) return std::nullopt;
  ServerArguments arguments{argv[at++], {}};
  for (; at < argc; ++at) {
    const std::string_view header = argv[at];
    const auto colon = header.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto value = header.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    arguments.headers[std::string(header.substr(0, colon))] = std::string(value);
  }
  return arguments;
}

// The base address that carries the bench server's parameters for a request the library builds
// itself: the URL up to its path, and each x-fake header as a query parameter. No value when another
// header is given, which such a request cannot carry.
inline std::optional<velmora::URL> baseAddressCarrying(const ServerArguments& arguments) {
  const std::string& url = arguments.url;
  const auto authority = url.find("://");
  const auto pathStart = url.find('/', authority == std::string::npos ? 0 : authority + 3);
  std::string base = url.substr(0, pathStart) + "/";
  char separator = '?';
  for (const auto& [name, value] : arguments.headers) {
    std::string lower;
    for (const char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!lower.starts_with("x-fake-")) return std::nullopt;
    base += separator + lower.substr(7) + "=" + value;
    separator = '&';
  }
  return velmora::URL(base);
}

class NoCredentials final : public velmora::LLM::Authorization::AuthorizationProvider {
 public:
  velmora::LLM::Authorization requestAuthorization() override { return velmora::LLM::Authorization::apiKey("sk-bench"); }
  void submit(const std::string&) override {}
  velmora::LLM::Authorization::Quota checkRemainingQuota() override { throw std::logic_error("not asked"); }
  void markAuthorizationForReuse(const velmora::LLM::Authorization&) noexcept override {}
};

}  // namespace bench
