/*
 * Converts the API's error object to and from JSON in two layers: the outer pair handles the
 * "error" member and nlohmann finds the inner pair for its content. Decoding throws when a member
 * is missing or mistyped.
 */
#include "velmora/rest/http_error.hpp"

#include <nlohmann/json.hpp>

namespace velmora::LLM {

using HTTPError = OpenAI::Responses::HTTPError;

void to_json(nlohmann::json& json, const HTTPError::ErrorInformation& information) {
  json = nlohmann::json{{"message", information.message}, {"code", information.code}};
}

void from_json(const nlohmann::json& json, HTTPError::ErrorInformation& information) {
  information.message = json.at("message").get<std::string>();
  information.code = json.at("code").get<std::string>();
}

void to_json(nlohmann::json& json, const HTTPError& error) { json = nlohmann::json{{"error", error.error}}; }

void from_json(const nlohmann::json& json, HTTPError& error) {
  error.error = json.at("error").get<HTTPError::ErrorInformation>();
}

}  // namespace velmora::LLM
