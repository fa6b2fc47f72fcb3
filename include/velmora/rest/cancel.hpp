#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "velmora/auth/authorization.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/support/hashing.hpp"
#include "velmora/support/url.hpp"

namespace velmora::LLM {

// Asks the Responses endpoint to cancel a response that is still running. No operation of the library
// sends it yet; the common transport sends it like any other record.
struct OpenAI::Cancel {
  struct Request;
};

// The body is {}: neither field is written.
struct OpenAI::Cancel::Request {
  std::string responseID;       // the "id" of the response to cancel
  Authorization authorization;  // becomes the request headers

  // The base address followed by "/v1/responses/<responseID>/cancel". The identifier fills exactly one
  // path segment: every byte outside the unreserved characters (letters, digits, "-", ".", "_", "~") is
  // percent-escaped, so "/", "?", "#" or "%" cannot reach another path, query or fragment. An
  // identifier that is empty, "." or ".." would still move the call to another path (dot segments are
  // resolved before sending) and throws std::invalid_argument; nothing is sent.
  URL endpoint() const;

  friend bool operator==(const Request&, const Request&) = default;
  std::size_t hashValue() const;
};

void to_json(nlohmann::json& json, const OpenAI::Cancel::Request& request);

}  // namespace velmora::LLM

template <>
struct std::hash<velmora::LLM::OpenAI::Cancel::Request>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Cancel::Request> {};
