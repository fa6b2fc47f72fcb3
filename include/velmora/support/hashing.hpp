#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/support/bytes.hpp"

// One way of hashing a record: hashValue() returns hashOf(its fields...), in the order its equality
// compares them.
//
//   std::size_t Request::hashValue() const { return hashOf(model, prompt, size.wireString()); }
//
// Optionals mix in their presence and then their value, lists and maps their size and then their
// elements, byte buffers their bytes, everything else its std::hash (a record of the library through
// its HashByHashValue specialisation).
namespace velmora {

// Mixes the hash of `value` into `seed` (boost::hash_combine's recipe, 64-bit constant). Declared
// first, all of them, so that each finds the others.
template <typename T>
void hashCombine(std::size_t& seed, const T& value);
inline void hashCombine(std::size_t& seed, const Bytes& bytes);
template <typename T>
void hashCombine(std::size_t& seed, const std::optional<T>& value);
template <typename T>
void hashCombine(std::size_t& seed, const std::vector<T>& values);
template <typename K, typename V>
void hashCombine(std::size_t& seed, const std::map<K, V>& values);

template <typename T>
void hashCombine(std::size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

inline void hashCombine(std::size_t& seed, const Bytes& bytes) {
  hashCombine(seed, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

template <typename T>
void hashCombine(std::size_t& seed, const std::optional<T>& value) {
  hashCombine(seed, value.has_value());
  if (value) hashCombine(seed, *value);
}

template <typename T>
void hashCombine(std::size_t& seed, const std::vector<T>& values) {
  hashCombine(seed, values.size());
  for (const auto& value : values) hashCombine(seed, value);
}

template <typename K, typename V>
void hashCombine(std::size_t& seed, const std::map<K, V>& values) {
  hashCombine(seed, values.size());
  for (const auto& [key, value] : values) {
    hashCombine(seed, key);
    hashCombine(seed, value);
  }
}

// The hash of the given fields, in order.
template <typename... T>
std::size_t hashOf(const T&... fields) {
  std::size_t seed = 0;
  (hashCombine(seed, fields), ...);
  return seed;
}

// The std::hash of a type with a hashValue() member:
//   template <> struct std::hash<T> : velmora::HashByHashValue<T> {};
template <typename T>
struct HashByHashValue {
  std::size_t operator()(const T& value) const noexcept(noexcept(value.hashValue())) { return value.hashValue(); }
};

}  // namespace velmora
