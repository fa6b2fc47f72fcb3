#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// nlohmann/json 3.11.2 has no std::optional support; records write and read optional fields with these.
namespace velmora::detail {

// Writes `value` under `key` when present; an absent value leaves the key out (never null).
template <typename T>
void putOptional(nlohmann::json& json, const char* key, const std::optional<T>& value) {
  if (value) json[key] = *value;
}

// Reads an optional field: a missing key or null gives no value; any other value must decode as T
// (the decoder's error is passed on). `json` must be an object: a record made only of optional
// fields must not decode from a number or a list.
template <typename T>
std::optional<T> getOptional(const nlohmann::json& json, const char* key) {
  if (!json.is_object()) {
    throw nlohmann::json::type_error::create(302, std::string("type must be object, but is ") + json.type_name(),
                                             &json);
  }
  const auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  return it->template get<T>();
}

template <typename T>
void getOptional(const nlohmann::json& json, const char* key, std::optional<T>& out) {
  out = getOptional<T>(json, key);
}

}  // namespace velmora::detail
