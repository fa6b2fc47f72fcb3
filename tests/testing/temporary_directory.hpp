#pragma once

#include <filesystem>
#include <string_view>

namespace velmora::testing {

// Makes a new, empty directory in the system's temporary directory, named `prefix` and six random
// characters (mkdtemp), and returns its path; the caller removes it. Throws std::runtime_error when it
// cannot be made.
std::filesystem::path makeTemporaryDirectory(std::string_view prefix);

}  // namespace velmora::testing
