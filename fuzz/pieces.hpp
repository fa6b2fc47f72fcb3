#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::fuzzing {

// Cuts `text` into pieces of 1 to `longest` bytes, their lengths drawn from `seed`, and hands each to
// `take` in order: the arbitrary chunking a network gives a reader.
template <typename Take>
void forEachPiece(std::string_view text, unsigned seed, std::size_t longest, Take&& take) {
  for (std::size_t at = 0; at < text.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t length = 1 + (seed >> 16) % longest;
    take(text.substr(at, length));
    at += length;
  }
}

}  // namespace velmora::fuzzing
