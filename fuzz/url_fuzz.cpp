// URL parsing and the base address. The input is a URL text, a line break and a path. Whatever it
// holds, every call either answers or throws std::invalid_argument, and:
//   - an accepted URL's normalised text parses back to the same URL;
//   - a path put onto a URL never changes its scheme or host, nor (without "?" or "#" of its own) its
//     query;
//   - the base address read from OPENAI_BASE_URL and the same text set in code are the same address,
//     on the host of that text, and its endpoints end in the endpoint path.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "velmora/openai/base_url.hpp"
#include "velmora/support/url.hpp"

namespace {

using velmora::URL;

void check(bool holds) {
  if (!holds) std::abort();
}

std::optional<URL> parsed(std::string_view text) {
  try {
    return URL(text);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::string query(const URL& url) {
  const std::string& text = url.string();
  const auto start = text.find('?');
  if (start == std::string::npos) return {};
  return text.substr(start, text.find('#', start) - start);
}

template <typename Join>
void checkJoined(const URL& url, std::string_view path, Join join) {
  std::optional<URL> joined;
  try {
    joined = join(url, path);
  } catch (const std::invalid_argument&) {
    return;
  }
  check(parsed(joined->string()) == joined);
  check(joined->scheme() == url.scheme() && joined->host() == url.host());
  if (path.find_first_of("?#") == std::string_view::npos) check(query(*joined) == query(url));
}

void checkBaseAddress(const std::string& text, const std::optional<URL>& url) {
  ::setenv("OPENAI_BASE_URL", text.c_str(), 1);
  std::optional<URL> fromEnvironment;
  try {
    fromEnvironment = velmora::LLM::openAIBaseURL();
  } catch (const std::invalid_argument&) {
  }
  check(fromEnvironment.has_value() == url.has_value());
  if (!url) return;
  check(fromEnvironment->scheme() == url->scheme() && fromEnvironment->host() == url->host());
  velmora::LLM::setOpenAIBaseURL(*url);
  check(velmora::LLM::openAIBaseURL() == fromEnvironment);
  try {
    const URL endpoint = velmora::LLM::openAIEndpoint("/v1/responses");
    check(endpoint.host() == url->host() && endpoint.path().ends_with("/v1/responses"));
  } catch (const std::invalid_argument&) {
  }
  velmora::LLM::setOpenAIBaseURL(std::nullopt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view text = input.substr(0, input.find('\n'));
  const std::string_view path = text.size() < input.size() ? input.substr(text.size() + 1) : std::string_view();

  const auto url = parsed(text);
  if (url) {
    check(parsed(url->string()) == url);
    checkJoined(*url, path, [](const URL& base, std::string_view p) { return base.appendingPath(p); });
    checkJoined(*url, path, [](const URL& base, std::string_view p) { return base.withPath(p); });
  }
  // An empty or NUL-holding variable cannot be told from an unset or shorter one.
  if (!text.empty() && text.find('\0') == std::string_view::npos) checkBaseAddress(std::string(text), url);
  return 0;
}
