#pragma once

#include <nlohmann/json.hpp>

namespace velmora::standin {

// A value that conforms to the JSON Schema `schema` (the subset structured output uses): the first
// enum value, "sample <name>" strings, 42, 4.2, true, two array items, every property of an object.
nlohmann::json sampleFor(const nlohmann::json& schema, const std::string& name = "value");

}  // namespace velmora::standin
