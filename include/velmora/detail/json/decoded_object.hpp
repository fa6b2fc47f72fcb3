#pragma once

#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

namespace velmora::detail {

// A completed object of a structured answer decoded as T, or no value when it does not decode as T
// (such an object is skipped).
template <typename T>
std::optional<T> decodedObject(const nlohmann::json& object) {
  try {
    return object.template get<T>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace velmora::detail
