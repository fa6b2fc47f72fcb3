/*
 * Splits a text into consecutive pieces that join back into the original.
 */
#include "testing/fragments.hpp"

namespace velmora::testing {

std::vector<std::string> cut(std::string_view text, const std::vector<std::size_t>& positions) {
  std::vector<std::string> fragments;
  std::size_t start = 0;
  for (const std::size_t position : positions) {
    // Cutting "abcd" at {1, 3} gives "a", "bc", "d"; a repeated position gives an empty fragment.
    fragments.emplace_back(text.substr(start, position - start));
    start = position;
  }
  fragments.emplace_back(text.substr(start));
  return fragments;
}

}  // namespace velmora::testing
