/*
 * Turns a JSON Schema into one fixed sample value by walking it recursively. The name and suffix
 * travel down with the recursion, so each string tells where in the document it stands.
 */
#include "schema_sample.hpp"

namespace velmora::standin {

nlohmann::json sampleFor(const nlohmann::json& schema, const std::string& name, const std::string& suffix) {
  if (schema.is_boolean() || !schema.is_object()) return nullptr;
  // The enum is looked at before the type, since a sample made from the type alone would seldom be
  // one of the allowed values.
  if (const auto values = schema.find("enum"); values != schema.end() && values->is_array() && !values->empty()) {
    return values->front();
  }
  const auto typeIt = schema.find("type");
  // A missing type, or a list of types, counts as "null" and ends in the last return.
  const std::string type = typeIt != schema.end() && typeIt->is_string() ? typeIt->get<std::string>() : "null";
  if (type == "object") {
    nlohmann::json object = nlohmann::json::object();
    if (const auto properties = schema.find("properties"); properties != schema.end() && properties->is_object()) {
      for (const auto& [key, property] : properties->items()) object[key] = sampleFor(property, key, suffix);
    }
    return object;
  }
  if (type == "array") {
    nlohmann::json array = nlohmann::json::array();
    const auto items = schema.find("items");
    for (int i = 1; i <= 3; ++i) {
      // Suffixes add up with depth: in an array of arrays named tags, the third item of the first
      // inner array is "sample tags 1 3".
      array.push_back(items != schema.end() ? sampleFor(*items, name, suffix + " " + std::to_string(i))
                                            : nlohmann::json(i));
    }
    return array;
  }
  if (type == "string") return "sample " + name + suffix;
  if (type == "integer") return 42;
  if (type == "number") return 4.2;
  if (type == "boolean") return true;
  return nullptr;
}

}  // namespace velmora::standin
