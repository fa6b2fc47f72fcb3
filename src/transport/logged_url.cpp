/*
 * Cuts a URL's text by plain searches, without parsing it; text lacking "://" only loses its query
 * and fragment.
 */
#include "transport/logged_url.hpp"

namespace velmora::detail {

std::string loggedURL(const std::string& url) {
  std::string text = url.substr(0, url.find_first_of("?#"));
  const auto authority = text.find("://");
  if (authority == std::string::npos) return text;
  const auto start = authority + 3;
  const auto end = text.find('/', start);
  // Searching back from the path's slash leaves an '@' in the path alone.
  const auto at = text.rfind('@', end == std::string::npos ? text.size() : end);
  if (at != std::string::npos && at >= start) text.erase(start, at + 1 - start);
  return text;
}

}  // namespace velmora::detail
