#include "velmora/rest/cancel.hpp"

#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/openai/base_url.hpp"

namespace velmora::LLM {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// `text` as one path segment: every byte that is not unreserved as %xx. Lower-case hex, because
// libcurl's URL parser rewrites escapes that way: the text built here is the text sent.
std::string pathSegment(std::string_view text) {
  if (text.empty() || text == "." || text == "..") {
    throw std::invalid_argument("a response identifier must not be empty, \".\" or \"..\"");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string segment;
  segment.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (isUnreserved(byte)) {
      segment += c;
    } else {
      segment += '%';
      segment += hex[byte >> 4];
      segment += hex[byte & 0x0F];
    }
  }
  return segment;
}

}  // namespace

URL OpenAI::Cancel::Request::endpoint() const {
  return openAIEndpoint("/v1/responses/" + pathSegment(responseID) + "/cancel");
}

std::size_t OpenAI::Cancel::Request::hashValue() const { return hashOf(responseID, authorization); }

void to_json(nlohmann::json& json, const OpenAI::Cancel::Request&) { json = nlohmann::json::object(); }

}  // namespace velmora::LLM
