#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::testing {

// Copies of `valid`, each with one of `fields` (JSON pointers such as "/usage/total_tokens") set to a
// value that is no signed 64-bit integer (1e30, 2^63, 1.5, true), named "field = value".
std::vector<std::pair<std::string, nlohmann::json>> withEachIntegerSpoilt(const nlohmann::json& valid,
                                                                          const std::vector<std::string>& fields);

}  // namespace velmora::testing
