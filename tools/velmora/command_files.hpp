#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <velmora/json/schema.hpp>
#include <velmora/support/bytes.hpp>

// The files that commands read and write.
namespace velmora::cli {

// The whole file; std::runtime_error naming the path and the system's reason when it cannot be read.
Bytes readFile(const std::string& path);
// Replaces the file with `bytes`; std::runtime_error when it cannot be written.
void writeFile(const std::string& path, const Bytes& bytes);
// The files of --image, or no value for none.
std::optional<std::vector<Bytes>> readImages(const std::vector<std::string>& paths);

// The JSON document of a file the command line names (`what`: "schema file s.json"): a UsageError,
// naming `what` and the parser's place, when it is not JSON; std::runtime_error when it cannot be read.
nlohmann::json readJSONFile(const std::string& path, const std::string& what);

// The document decoded as LLM::Schema, after the tool has said what of it cannot be sent (warnings on
// `err`, UsageError for what would change its meaning); the library's own error names what it could
// not use, inside FailureContext("schema file <path>").
LLM::Schema readSchema(const std::string& path, std::ostream& err);
// The name of a schema file's format: "weather" for ".../weather.schema.json".
std::string formatName(const std::string& schemaFile);

}  // namespace velmora::cli
