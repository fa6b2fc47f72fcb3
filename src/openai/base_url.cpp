#include "velmora/openai/base_url.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace velmora::LLM {

namespace {

std::mutex mutex;
std::optional<URL> setInCode;
std::optional<WireFormat> wireFormatSetInCode;

// Endpoint paths start with "/v1/": drop a trailing "/v1" (and slashes) from the setting so that both
// the SDK form "https://host/v1" and the bare form "https://host" work.
URL withoutVersion(const URL& url) {
  std::string path = url.path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.ends_with("/v1")) return url;
  path.resize(path.size() - 3);
  return url.withPath(path.empty() ? "/" : path);
}

bool isPublicAPIHost(std::string_view host) {
  constexpr std::string_view publicHost = "api.openai.com";
  return std::ranges::equal(host, publicHost, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  });
}

}  // namespace

URL openAIBaseURL() {
  {
    std::lock_guard lock(mutex);
    if (setInCode) return withoutVersion(*setInCode);
  }
  if (const char* fromEnvironment = std::getenv("OPENAI_BASE_URL"); fromEnvironment && *fromEnvironment) {
    return withoutVersion(URL(fromEnvironment));
  }
  return URL("https://api.openai.com");
}

void setOpenAIBaseURL(std::optional<URL> baseURL) {
  std::lock_guard lock(mutex);
  setInCode = std::move(baseURL);
}

URL openAIEndpoint(std::string_view path) { return openAIBaseURL().appendingPath(path); }

void setOpenAIWireFormat(std::optional<WireFormat> format) {
  std::lock_guard lock(mutex);
  wireFormatSetInCode = format;
}

WireFormat openAIWireFormat(const URL& endpoint) {
  {
    std::lock_guard lock(mutex);
    if (wireFormatSetInCode) return *wireFormatSetInCode;
  }
  if (const char* fromEnvironment = std::getenv("VELMORA_OPENAI_WIRE"); fromEnvironment && *fromEnvironment) {
    if (const auto format = fromRawValue<WireFormat>(fromEnvironment)) return *format;
    throw std::invalid_argument("VELMORA_OPENAI_WIRE must be \"public\" or \"relay\"");
  }
  return isPublicAPIHost(endpoint.host()) ? WireFormat::public_ : WireFormat::relay;
}

bool expectsCostToken(const URL& endpoint) { return openAIWireFormat(endpoint) == WireFormat::relay; }

}  // namespace velmora::LLM
