#include "velmora/support/url.hpp"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

namespace velmora {

namespace {

struct FreeCurlURL {
  void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
using CurlURL = std::unique_ptr<CURLU, FreeCurlURL>;

[[noreturn]] void reject(CURLUcode code) {
  throw std::invalid_argument(std::string("not an absolute URL: ") + curl_url_strerror(code));
}

CurlURL parse(std::string_view text) {
  // libcurl reads a C string: an embedded NUL would silently cut the text short.
  if (text.find('\0') != std::string_view::npos) reject(CURLUE_MALFORMED_INPUT);
  CurlURL handle(curl_url());
  if (!handle) throw std::bad_alloc();
  const std::string copy(text);
  if (const auto code = curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), 0); code != CURLUE_OK) reject(code);
  return handle;
}

// The part, or an empty string when the URL has none.
std::string part(CURLU* handle, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string result(value);
  curl_free(value);
  return result;
}

}  // namespace

URL::URL(std::string_view text) {
  const auto handle = parse(text);
  host_ = part(handle.get(), CURLUPART_HOST);
  if (host_.empty()) reject(CURLUE_NO_HOST);
  text_ = part(handle.get(), CURLUPART_URL);
  // libcurl decodes the percent escapes of the host and lets a few decoded characters through that its
  // own parser refuses (a DEL): what is kept must read back as itself.
  if (text_ != text && part(parse(text_).get(), CURLUPART_URL) != text_) reject(CURLUE_MALFORMED_INPUT);
}

std::string URL::scheme() const { return part(parse(text_).get(), CURLUPART_SCHEME); }
std::string URL::path() const { return part(parse(text_).get(), CURLUPART_PATH); }

URL URL::appendingPath(std::string_view path) const {
  std::string joined = this->path();
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  if (path.empty() || path.front() != '/') joined += '/';
  joined += path;
  return withPath(joined);
}

URL URL::withPath(std::string_view path) const {
  const auto handle = parse(text_);
  if (path.find('\0') != std::string_view::npos) reject(CURLUE_MALFORMED_INPUT);
  const std::string copy(path);
  if (const auto code = curl_url_set(handle.get(), CURLUPART_PATH, copy.c_str(), 0); code != CURLUE_OK) {
    reject(code);
  }
  // Re-read through the parser so that what is accepted always parses back the same way.
  return URL(part(handle.get(), CURLUPART_URL));
}

}  // namespace velmora
