/*
 * Creates a uniquely named directory below the system's temporary path.
 */
#include "testing/temporary_directory.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace velmora::testing {

std::filesystem::path makeTemporaryDirectory(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
  // mkdtemp overwrites the X's in place, so the string must be writable and afterwards holds the
  // final path.
  if (!::mkdtemp(pattern.data())) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  return pattern;
}

}  // namespace velmora::testing
