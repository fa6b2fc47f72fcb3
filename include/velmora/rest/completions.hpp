#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velmora/auth/authorization.hpp"
#include "velmora/json/schema.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/support/hashing.hpp"
#include "velmora/support/raw_value.hpp"
#include "velmora/support/url.hpp"

namespace velmora::LLM {

// The wire model of the chat completions endpoint. No operation of the library sends it yet; the
// request is a complete record that the common transport can send like any other.
struct OpenAI::Completions {
  enum class Role : std::uint8_t { system, user, assistant };

  struct Message {
    Role role;
    std::string content;
    std::optional<std::string> refusal;  // written and read only when present

    friend bool operator==(const Message&, const Message&) = default;
  };

  // The JSON Schema that a structured answer must follow.
  struct SchemaDescription {
    std::string name;
    Schema schema;
    bool strict;
    std::optional<std::string> description;  // written and read only when present

    friend bool operator==(const SchemaDescription&, const SchemaDescription&) = default;
  };

  // {"type":"text"}, or {"type":"json_schema","json_schema":{...}} for structured output.
  struct ResponseFormat {
    ResponseType type;
    std::optional<SchemaDescription> json_schema;

    friend bool operator==(const ResponseFormat&, const ResponseFormat&) = default;
  };

  struct Request;
};

// Every field but the credential is fixed at construction.
struct OpenAI::Completions::Request {
  Request(ModelName model, std::vector<Message> messages, std::optional<std::int64_t> max_completion_tokens,
          ResponseFormat response_format, float temperature, std::optional<ReasoningEffort> reasoning_effort,
          Authorization authorization)
      : model(std::move(model)),
        messages(std::move(messages)),
        max_completion_tokens(max_completion_tokens),
        response_format(std::move(response_format)),
        temperature(temperature),
        reasoning_effort(reasoning_effort),
        authorization(std::move(authorization)) {}

  const ModelName model;
  const std::vector<Message> messages;
  const std::optional<std::int64_t> max_completion_tokens;  // written only when present
  const ResponseFormat response_format;
  // Written as the shortest decimal that reads back to the same float: 0.7f as 0.7, not as the
  // 0.699999988079071 of its widening to double. A value that is not finite has no JSON form.
  const float temperature;
  const std::optional<ReasoningEffort> reasoning_effort;  // written only when present
  Authorization authorization;  // not in the body: it becomes the request headers

  // The base address followed by "/v1/chat/completions".
  URL endpoint() const;

  // Both go by every field.
  friend bool operator==(const Request&, const Request&) = default;
  std::size_t hashValue() const;
};

constexpr auto rawValueTable(OpenAI::Completions::Role) {
  using enum OpenAI::Completions::Role;
  return makeRawValueTable<OpenAI::Completions::Role>("LLM::OpenAI::Completions::Role",
                                                      {{system, "system"}, {user, "user"}, {assistant, "assistant"}});
}

inline void to_json(nlohmann::json& json, OpenAI::Completions::Role value) { rawValueToJSON(json, value); }
inline void from_json(const nlohmann::json& json, OpenAI::Completions::Role& value) { rawValueFromJSON(json, value); }

// The request only encodes. A temperature that is not finite throws nlohmann::json::other_error; the
// schema's own encoding errors pass through.
void to_json(nlohmann::json& json, const OpenAI::Completions::Request& request);

// Required keys must be present and not null; an unknown role or type throws nlohmann's other_error.
void to_json(nlohmann::json& json, const OpenAI::Completions::Message& message);
void from_json(const nlohmann::json& json, OpenAI::Completions::Message& message);
void to_json(nlohmann::json& json, const OpenAI::Completions::ResponseFormat& format);
void from_json(const nlohmann::json& json, OpenAI::Completions::ResponseFormat& format);

}  // namespace velmora::LLM

namespace nlohmann {

// A schema description has no empty state (a Schema needs its type), so it decodes by value.
template <>
struct adl_serializer<velmora::LLM::OpenAI::Completions::SchemaDescription> {
  static void to_json(json& to, const velmora::LLM::OpenAI::Completions::SchemaDescription& description);
  static velmora::LLM::OpenAI::Completions::SchemaDescription from_json(const json& from);
};

}  // namespace nlohmann

template <>
struct std::hash<velmora::LLM::OpenAI::Completions::Request>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Completions::Request> {};
