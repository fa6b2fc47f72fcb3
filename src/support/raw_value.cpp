/*
 * Moves raw string values into and out of JSON and builds the exceptions for values that do not
 * fit, using nlohmann's own exception types so that one handler covers these and the library's
 * errors.
 */
#include "velmora/support/raw_value.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace velmora::detail {

void writeRawValue(nlohmann::json& json, std::string_view rawValue) { json = rawValue; }

std::string_view readRawValue(const nlohmann::json& json) {
  // The view points into the string held by `json`, so it is good only while that value lives
  // unchanged.
  if (const auto* text = json.get_ptr<const nlohmann::json::string_t*>()) return *text;
  throw nlohmann::json::type_error::create(302, std::string("type must be string, but is ") + json.type_name(),
                                           &json);
}

void throwUnknownRawValue(const nlohmann::json& json, std::string_view typeName) {
  throw nlohmann::json::other_error::create(
      501, json.dump() + " is not a raw value of " + std::string(typeName), &json);
}

// Starts from a number, so there is no JSON value to attach as context.
void throwUndeclaredCase(std::string_view typeName, std::size_t value) {
  throw nlohmann::json::other_error::create(
      501, std::to_string(value) + " is not a case of " + std::string(typeName), static_cast<const nlohmann::json*>(nullptr));
}

}  // namespace velmora::detail
