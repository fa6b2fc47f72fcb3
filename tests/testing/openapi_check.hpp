#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::testing {

// What makes `value` invalid against the component schema `component` of OpenAI's published API
// description (tests/data/reference/openai-openapi/responses-components.json), one line per fault
// with its JSON pointer; empty when it is valid. The checks are those of JSON Schema that the
// description uses (type, enum, properties, required, additionalProperties, items, anyOf, oneOf read as
// anyOf, allOf, $ref, lengths, bounds, pattern), and one more: an object schema that declares its
// properties (with those of its allOf members) and says nothing of others takes no other key, because
// the server refuses keys it does not know.
std::vector<std::string> openAPIViolations(const nlohmann::json& value, const std::string& component);

}  // namespace velmora::testing
