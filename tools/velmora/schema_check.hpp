#pragma once

#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::cli {

// What of a JSON Schema document the tool can send as a strict json_schema format. LLM::Schema holds
// one type per schema with its title, description and enum; items for an array; properties, required
// and additionalProperties for an object. Writes one warning on `err` for each other keyword, which is
// dropped (formats, bounds, patterns, "$schema", ...). Throws UsageError, naming `source` and the
// keyword's place, for what cannot be dropped without changing what the schema allows: a root that is
// no object schema, a schema without "type", a list of types (how a nullable field is written), and
// "$ref", "anyOf", "oneOf" and "allOf".
void checkSchemaDocument(const nlohmann::json& document, const std::string& source, std::ostream& err);

}  // namespace velmora::cli
