#include "velmora/openai/base_url.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "openai/public_format_answers.hpp"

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

// Every record computes its endpoint, and making a URL runs libcurl's parser: the base address and the
// last endpoints are kept for as long as the setting they were made from stays the same.
struct EndpointCache {
  static constexpr std::size_t capacity = 8;  // the fixed paths, plus room for a few cancel paths

  bool fromCode = false;
  std::string source;  // the setting's text; empty for the default address
  std::optional<URL> base;
  std::vector<std::pair<std::string, URL>> endpoints;  // oldest first
};
EndpointCache cache;

// The base address for the setting in force now; the caller holds `mutex`.
const URL& currentBase() {
  const char* fromEnvironment = setInCode ? nullptr : std::getenv("OPENAI_BASE_URL");
  const std::string_view source = setInCode                              ? std::string_view(setInCode->string())
                                  : fromEnvironment && *fromEnvironment ? std::string_view(fromEnvironment)
                                                                         : std::string_view();
  const bool fromCode = setInCode.has_value();
  if (cache.base && cache.fromCode == fromCode && cache.source == source) return *cache.base;
  URL base = fromCode ? withoutVersion(*setInCode)
                      : source.empty() ? URL("https://api.openai.com") : withoutVersion(URL(source));
  cache = EndpointCache{fromCode, std::string(source), std::move(base), {}};
  return *cache.base;
}

}  // namespace

URL openAIBaseURL() {
  std::lock_guard lock(mutex);
  return currentBase();
}

void setOpenAIBaseURL(std::optional<URL> baseURL) {
  std::lock_guard lock(mutex);
  setInCode = std::move(baseURL);
}

URL openAIEndpoint(std::string_view path) {
  std::lock_guard lock(mutex);
  const URL& base = currentBase();
  for (const auto& [cachedPath, endpoint] : cache.endpoints) {
    if (cachedPath == path) return endpoint;
  }
  URL endpoint = base.appendingPath(path);
  if (cache.endpoints.size() == EndpointCache::capacity) cache.endpoints.erase(cache.endpoints.begin());
  cache.endpoints.emplace_back(std::string(path), endpoint);
  return endpoint;
}

void setOpenAIWireFormat(std::optional<WireFormat> format) {
  {
    std::lock_guard lock(mutex);
    wireFormatSetInCode = format;
  }
  detail::forgetPublicFormatAnswers();
}

std::optional<WireFormat> openAIWireFormatSetting() {
  {
    std::lock_guard lock(mutex);
    if (wireFormatSetInCode) return *wireFormatSetInCode;
  }
  if (const char* fromEnvironment = std::getenv("VELMORA_OPENAI_WIRE"); fromEnvironment && *fromEnvironment) {
    if (const auto format = fromRawValue<WireFormat>(fromEnvironment)) return *format;
    throw std::invalid_argument("VELMORA_OPENAI_WIRE must be \"public\" or \"relay\"");
  }
  return std::nullopt;
}

WireFormat openAIWireFormat(const URL& endpoint) {
  if (const auto chosen = openAIWireFormatSetting()) return *chosen;
  return isPublicAPIHost(endpoint.host()) || detail::answeredInPublicFormat(endpoint) ? WireFormat::public_
                                                                                      : WireFormat::relay;
}

bool expectsCostToken(const URL& endpoint) { return openAIWireFormat(endpoint) == WireFormat::relay; }

}  // namespace velmora::LLM
