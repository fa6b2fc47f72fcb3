#pragma once

#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "velmora/json/try_from_json.hpp"

namespace velmora::detail {

// `object` decoded as T: by T's tryFromJSON when it has one (no value when that refuses the object),
// by get<T>() otherwise. The decoder's exception reaches the caller.
template <typename T>
std::optional<T> decodedIfMatching(const nlohmann::json& object) {
  if constexpr (LLM::TryDecodable<T>) {
    std::optional<T> value(std::in_place);
    if (!tryFromJSON(object, *value)) value.reset();
    return value;
  } else {
    return object.template get<T>();
  }
}

// A completed object of a structured answer decoded as T, or no value when it does not decode as T
// (such an object is skipped).
template <typename T>
std::optional<T> decodedObject(const nlohmann::json& object) {
  try {
    return decodedIfMatching<T>(object);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace velmora::detail
