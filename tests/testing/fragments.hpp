#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

// The text cut at the given byte positions (ascending): positions.size() + 1 fragments.
std::vector<std::string> cut(std::string_view text, const std::vector<std::size_t>& positions);

}  // namespace velmora::testing
