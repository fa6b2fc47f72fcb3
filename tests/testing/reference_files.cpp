/*
 * Loads recorded test data from a directory fixed at compile time and extracts the final response
 * from a recorded event stream.
 */
#include "testing/reference_files.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::testing {

std::string readReferenceFile(const std::string& relativePath) {
  const std::string path = std::string(VELMORA_REFERENCE_DIR) + "/" + relativePath;
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read reference file " + path);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::string completedResponseOfRecordedStream(const std::string& relativePath) {
  std::istringstream stream(readReferenceFile(relativePath));
  constexpr std::string_view prefix = "data: ";
  for (std::string line; std::getline(stream, line);) {
    // Only data lines carry JSON; event names and blank separators are skipped. A carriage return
    // left by getline does no harm, since JSON treats it as whitespace.
    if (!line.starts_with(prefix)) continue;
    const auto event = nlohmann::json::parse(line.substr(prefix.size()));
    if (event.at("type") == "response.completed") return event.at("response").dump();
  }
  throw std::runtime_error("no response.completed event in " + relativePath);
}

}  // namespace velmora::testing
