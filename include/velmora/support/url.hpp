#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "velmora/support/hashing.hpp"

namespace velmora {

// An absolute URL (a scheme libcurl supports and a host), validated on construction by libcurl's own
// URL parser, so what is accepted here is what the transport can send. Holds the normalised text.
class URL {
 public:
  // Throws std::invalid_argument when `text` is not an absolute URL (no scheme, no host, spaces or
  // control characters, ...). The message names the reason, not the text, which may hold credentials.
  explicit URL(std::string_view text);

  const std::string& string() const noexcept { return text_; }
  std::string scheme() const;
  // Kept from construction: asked on every request (see openAIWireFormat).
  const std::string& host() const noexcept { return host_; }
  std::string path() const;

  // This URL with `path` appended to its path, exactly one "/" between them; query and fragment stay.
  // "https://h/base/" + "/v1/x" gives "https://h/base/v1/x". Throws std::invalid_argument like the
  // constructor when the result is not a valid URL.
  URL appendingPath(std::string_view path) const;
  // This URL with its path replaced by `path` (sent as given, no escaping); throws like appendingPath.
  URL withPath(std::string_view path) const;

  friend bool operator==(const URL& a, const URL& b) noexcept { return a.text_ == b.text_; }
  std::size_t hashValue() const noexcept { return std::hash<std::string>{}(text_); }

 private:
  std::string text_;
  std::string host_;
};

}  // namespace velmora

template <>
struct std::hash<velmora::URL> : velmora::HashByHashValue<velmora::URL> {};
