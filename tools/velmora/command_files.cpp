/*
 * Reads and writes whole files for the commands and turns failures into errors that name the file.
 * Images and JSON go through readFile, and a schema goes through readJSONFile, then the check,
 * then decoding, so each stage reports its own kind of error.
 */
#include "command_files.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "error_report.hpp"
#include "schema_check.hpp"

namespace velmora::cli {

Bytes readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  return bytes;
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a disk that fills up late is noticed by the check
  // below; a failed open also ends there.
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

std::optional<std::vector<Bytes>> readImages(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  std::vector<Bytes> images;
  for (const auto& path : paths) images.push_back(readFile(path));
  return images;
}

nlohmann::json readJSONFile(const std::string& path, const std::string& what) {
  const Bytes text = readFile(path);
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& error) {
    throw UsageError(what + ": not JSON: " + error.what());
  }
}

LLM::Schema readSchema(const std::string& path, std::ostream& err) {
  const auto document = readJSONFile(path, "schema file " + path);
  checkSchemaDocument(document, "schema file " + path, err);
  try {
    return document.get<LLM::Schema>();
  } catch (...) {
    // Keeps the library's error nested inside the one that names the file.
    std::throw_with_nested(FailureContext("schema file " + path));
  }
}

std::string formatName(const std::string& schemaFile) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
  // name. A file called ".json" leaves nothing before the dot and becomes "response".
  std::string name = schemaFile.substr(schemaFile.find_last_of('/') + 1);
  name = name.substr(0, name.find('.'));
  return name.empty() ? "response" : name;
}

}  // namespace velmora::cli
