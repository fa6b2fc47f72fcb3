#include "velmora/openai/base_url.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

namespace velmora::LLM {

namespace {

std::mutex mutex;
std::optional<URL> setInCode;

// Endpoint paths start with "/v1/": drop a trailing "/v1" (and slashes) from the setting so that both
// the SDK form "https://host/v1" and the bare form "https://host" work.
URL withoutVersion(const URL& url) {
  std::string path = url.path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.ends_with("/v1")) return url;
  path.resize(path.size() - 3);
  return url.withPath(path.empty() ? "/" : path);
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

}  // namespace velmora::LLM
