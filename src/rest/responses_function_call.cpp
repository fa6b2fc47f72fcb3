/*
 * Encodes and decodes function calls, and raises the error for arguments that do not decode. To
 * tell where the arguments went wrong, the error path walks the parsed JSON beside its schema and
 * reports the first place where they disagree as a JSON pointer.
 */
#include "velmora/rest/responses_function_call.hpp"

#include <optional>

#include "velmora/rest/function_call_error.hpp"

namespace velmora::LLM {

namespace {

using FunctionCall = OpenAI::Responses::FunctionCall;
using PropertyType = Schema::PropertyType;

// In a JSON pointer "/" separates the steps and "~" starts an escape, so both are replaced inside
// a key: "a/b~c" becomes "a~1b~0c".
std::string escapedKey(const std::string& key) {
  std::string escaped;
  for (const char c : key) {
    if (c == '~') {
      escaped += "~0";
    } else if (c == '/') {
      escaped += "~1";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

bool hasKind(const nlohmann::json& value, PropertyType::Kind kind) {
  switch (kind) {
    case PropertyType::Kind::array: return value.is_array();
    case PropertyType::Kind::object: return value.is_object();
    case PropertyType::Kind::string: return value.is_string();
    // Judged by how the number was parsed: 3 is an integer, while 3.0 is a float and passes only
    // as a number.
    case PropertyType::Kind::integer: return value.is_number_integer();
    case PropertyType::Kind::number: return value.is_number();
    case PropertyType::Kind::boolean: return value.is_boolean();
    case PropertyType::Kind::null: return value.is_null();
  }
  return false;
}

// The JSON pointer of the first value that does not have the type its schema gives it, or of the
// first required key that is missing; no value when the schema finds nothing wrong.
std::optional<std::string> firstMismatch(const nlohmann::json& value, const Schema& schema, const std::string& path) {
  const auto* type = schema.type();
  // A schema that names no type accepts any value.
  if (!type) return std::nullopt;
  // A mismatch at the root is given as "/", because an empty key would drop the place from the
  // error's description.
  if (!hasKind(value, type->kind())) return path.empty() ? "/" : path;
  if (type->kind() == PropertyType::Kind::array) {
    if (const auto& items = type->array().items) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        // For [1, "x"] with integer items the first element passes and the second returns "/1".
        if (auto found = firstMismatch(value[i], *items, path + "/" + std::to_string(i))) return found;
      }
    }
  } else if (type->kind() == PropertyType::Kind::object) {
    const auto& object = type->object();
    // Missing required keys are reported before the values of the present ones are looked at.
    for (const auto& name : object.requiredProperties.value_or(std::vector<std::string>{})) {
      if (!value.contains(name)) return path + "/" + escapedKey(name);
    }
    for (const auto& [name, property] : object.properties.value_or(std::map<std::string, Schema>{})) {
      // An absent property is skipped here; if it was required, the loop above has already
      // returned it.
      if (const auto member = value.find(name); member != value.end()) {
        if (auto found = firstMismatch(*member, property, path + "/" + escapedKey(name))) return found;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void FunctionCall::throwUndecodable(const nlohmann::json& json, const Schema* schema, const std::string& detail) const {
  std::string key;
  // Without a schema, or when the arguments did not parse, the key stays empty.
  if (schema && !json.is_discarded()) key = firstMismatch(json, *schema, "").value_or("");
  throw FunctionCallError::undecodableArguments(name, std::move(key), detail);
}

void to_json(nlohmann::json& json, const FunctionCall& call) {
  json = {{"type", "function_call"}, {"call_id", call.callID}, {"name", call.name}, {"arguments", call.arguments}};
}

void from_json(const nlohmann::json& json, FunctionCall& call) {
  call.callID = json.at("call_id").get<std::string>();
  call.name = json.at("name").get<std::string>();
  // The arguments are kept as the string that arrived; their JSON is not parsed here.
  call.arguments = json.at("arguments").get<std::string>();
}

}  // namespace velmora::LLM
