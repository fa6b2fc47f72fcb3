/*
 * Reads a whole file below the compile-time directory VELMORA_REFERENCE_DIR into a string, byte
 * for byte, and throws with the full path if it cannot be opened.
 */
#include "support/reference_files.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmora::testing {

std::string readReferenceFile(const std::string& relativePath) {
  const std::string path = std::string(VELMORA_REFERENCE_DIR) + "/" + relativePath;
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read reference file " + path);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace velmora::testing
