#pragma once

#include <nlohmann/json.hpp>

namespace velmora::standin {

// A value that conforms to the JSON Schema `schema` (the subset structured output uses): the first
// enum value, "sample <name><suffix>" strings (a property's name; the suffix numbers the items of
// arrays, " 2" or " 1 3"), 42, 4.2, true, three array items, every property of an object.
nlohmann::json sampleFor(const nlohmann::json& schema, const std::string& name = "value",
                         const std::string& suffix = "");

}  // namespace velmora::standin
