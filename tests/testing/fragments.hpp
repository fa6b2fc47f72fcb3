#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

// The text cut at the given byte positions (ascending): positions.size() + 1 fragments.
std::vector<std::string> cut(std::string_view text, const std::vector<std::size_t>& positions);

// Loops over every way of cutting a text take every cutSampling-th case: all of them, except in
// sanitizer builds, where they run many times slower (reference models and fuzz targets cover the rest).
#ifdef VELMORA_TEST_SANITIZED
inline constexpr std::size_t cutSampling = 7;
#else
inline constexpr std::size_t cutSampling = 1;
#endif

}  // namespace velmora::testing
