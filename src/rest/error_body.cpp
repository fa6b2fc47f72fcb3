#include "rest/error_body.hpp"

#include <string>

namespace velmora::detail {

namespace {

// The member `key` of `object` when it is a string.
const std::string* stringMember(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The "error" member of the body when it is an object.
const nlohmann::json* errorMember(const nlohmann::json& body) {
  if (!body.is_object()) return nullptr;
  const auto it = body.find("error");
  return it != body.end() && it->is_object() ? &*it : nullptr;
}

}  // namespace

std::optional<LLM::OpenAI::Responses::HTTPError> errorObjectOf(const nlohmann::json& body) {
  const auto* error = errorMember(body);
  if (!error) return std::nullopt;
  const auto* message = stringMember(*error, "message");
  const auto* code = stringMember(*error, "code");
  // A body such as {"error": {"message": "x", "code": null}} yields nothing here, yet
  // rejectedReply still reports "x", because it asks for the message alone.
  if (!message || !code) return std::nullopt;
  return LLM::OpenAI::Responses::HTTPError{{*message, *code}};
}

}  // namespace velmora::detail
