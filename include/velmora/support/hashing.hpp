#pragma once

#include <cstddef>
#include <functional>

namespace velmora {

// Mixes the hash of `value` into `seed` (boost::hash_combine's recipe, 64-bit constant).
template <typename T>
void hashCombine(std::size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// The std::hash of a type with a hashValue() member:
//   template <> struct std::hash<T> : velmora::HashByHashValue<T> {};
template <typename T>
struct HashByHashValue {
  std::size_t operator()(const T& value) const { return value.hashValue(); }
};

}  // namespace velmora
