#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <velmora/json/schema.hpp>

namespace velmora::cli {

// The schema document of --schema as the SchemaDefinition type that the library's structured streams
// are templates over: a C++ type's schema is fixed when it is compiled, the tool's is known only once
// the file is read, so the type answers the document given to use() (before the call, on the thread
// that makes it). Its value is the answer, any JSON.
struct SchemaDocument {
  nlohmann::json value;

  static void use(std::string name, LLM::Schema schema);
  static std::string schemaName();
  // None: the command's own --instructions, or an empty text, are sent.
  static std::string defaultInstructions() { return {}; }
  // std::logic_error before use().
  static LLM::Schema schema();
};

void from_json(const nlohmann::json& json, SchemaDocument& document);

}  // namespace velmora::cli
