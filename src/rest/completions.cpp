/*
 * Builds chat completion requests and converts messages, response formats and schema descriptions
 * to and from JSON. nlohmann picks each conversion by type, so encoding a request also runs those
 * for its messages and its format, and the format runs the one for its schema. The encoders fill a
 * separate object and move it into the target last.
 */
#include "velmora/rest/completions.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "support/json_optional.hpp"
#include "velmora/openai/base_url.hpp"

namespace velmora::LLM {

namespace {

using Completions = OpenAI::Completions;

// The double closest to the shortest decimal text of `value`. JSON writes that double as the float's
// own shortest text (0.7f as 0.7), where the float merely widened would write all its binary digits.
double jsonNumberOf(float value) {
  // JSON has no NaN or infinity, and nlohmann would write either as null, so encoding stops with
  // an exception instead.
  if (!std::isfinite(value)) {
    throw nlohmann::json::other_error::create(501, "temperature " + std::to_string(value) + " has no JSON form",
                                              static_cast<const nlohmann::json*>(nullptr));
  }
  char text[32];
  // The shortest text of a float fits easily in 32 characters, so the result code goes unchecked.
  // For 0.1f the text is "0.1", read back as the double nearest 0.1, while plain widening gives
  // about 0.10000000149.
  const auto written = std::to_chars(text, text + sizeof text, value);
  double number = value;
  std::from_chars(text, written.ptr, number);
  return number;
}

}  // namespace

URL Completions::Request::endpoint() const { return openAIEndpoint("/v1/chat/completions"); }

std::size_t Completions::Request::hashValue() const {
  std::size_t seed = hashOf(model, messages.size());
  for (const auto& message : messages) hashCombine(seed, hashOf(message.role, message.content, message.refusal));
  hashCombine(seed, max_completion_tokens);
  hashCombine(seed, response_format.type);
  const auto& schema = response_format.json_schema;
  // Presence is hashed by itself and the schema's fields only when there is one, so an empty
  // optional is never dereferenced.
  hashCombine(seed, schema.has_value());
  if (schema) hashCombine(seed, hashOf(schema->name, schema->schema, schema->strict, schema->description));
  hashCombine(seed, hashOf(temperature, reasoning_effort, authorization));
  return seed;
}

void to_json(nlohmann::json& json, const Completions::Request& request) {
  // Built aside: a field that fails to encode leaves `json` untouched.
  nlohmann::json body{{"model", request.model},
                      {"messages", request.messages},
                      {"response_format", request.response_format},
                      {"temperature", jsonNumberOf(request.temperature)}};
  detail::putOptional(body, "max_completion_tokens", request.max_completion_tokens);
  detail::putOptional(body, "reasoning_effort", request.reasoning_effort);
  json = std::move(body);
}

void to_json(nlohmann::json& json, const Completions::Message& message) {
  nlohmann::json object{{"role", message.role}, {"content", message.content}};
  detail::putOptional(object, "refusal", message.refusal);
  json = std::move(object);
}

// A missing role or content makes at throw. Members assigned before a failure keep their new
// values, so the message should not be used after an exception.
void from_json(const nlohmann::json& json, Completions::Message& message) {
  message.role = json.at("role").get<Completions::Role>();
  message.content = json.at("content").get<std::string>();
  message.refusal = detail::getOptional<std::string>(json, "refusal");
}

void to_json(nlohmann::json& json, const Completions::ResponseFormat& format) {
  nlohmann::json object{{"type", format.type}};
  detail::putOptional(object, "json_schema", format.json_schema);
  json = std::move(object);
}

void from_json(const nlohmann::json& json, Completions::ResponseFormat& format) {
  format.type = json.at("type").get<OpenAI::ResponseType>();
  format.json_schema = detail::getOptional<Completions::SchemaDescription>(json, "json_schema");
}

}  // namespace velmora::LLM

namespace nlohmann {

using velmora::LLM::OpenAI;

void adl_serializer<OpenAI::Completions::SchemaDescription>::to_json(
    json& to, const OpenAI::Completions::SchemaDescription& description) {
  json object{{"name", description.name}, {"schema", description.schema}, {"strict", description.strict}};
  velmora::detail::putOptional(object, "description", description.description);
  to = std::move(object);
}

// Returning by value is the adl_serializer form that also suits types without a default
// constructor. Braces evaluate their elements left to right, so when several members are missing,
// name is the one reported.
OpenAI::Completions::SchemaDescription adl_serializer<OpenAI::Completions::SchemaDescription>::from_json(
    const json& from) {
  return {from.at("name").get<std::string>(), from.at("schema").get<velmora::LLM::Schema>(),
          from.at("strict").get<bool>(), velmora::detail::getOptional<std::string>(from, "description")};
}

}  // namespace nlohmann
