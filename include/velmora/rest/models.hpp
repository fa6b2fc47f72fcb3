#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velmora/auth/authorization.hpp"
#include "velmora/openai/openai.hpp"

namespace velmora::LLM {

// The models endpoint: which models the server offers to the credential.
struct OpenAI::Models {
  struct Response;

  // GET <base address>/v1/models with one credential of `authorizationProvider` (its error passes
  // through and nothing is sent). A refused reply is URLError badServerResponse with the status and
  // the server's message, as for the image and moderation endpoints; a reply that does not decode
  // fails with nlohmann's error.
  static Response list(Authorization::AuthorizationProvider& authorizationProvider);
};

// The reply: {"object": "list", "data": [{"id", "object", "created", "owned_by"}]}. Only "id" is
// required of an entry, since compatible servers leave the others out.
struct OpenAI::Models::Response {
  struct Entry {
    std::string id;
    std::optional<std::int64_t> created;  // seconds since 1970
    std::optional<std::string> owned_by;

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  std::vector<Entry> data;

  friend bool operator==(const Response&, const Response&) = default;
};

void from_json(const nlohmann::json& json, OpenAI::Models::Response& response);
void from_json(const nlohmann::json& json, OpenAI::Models::Response::Entry& entry);

}  // namespace velmora::LLM
