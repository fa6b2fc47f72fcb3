#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "velmora/rest/responses.hpp"

namespace velmora::LLM {

// The error body of the OpenAI API: {"error": {"message": M, "code": C, ...}}. Both strings are
// required (a missing or null one fails decoding); other keys inside "error" are ignored.
struct OpenAI::Responses::HTTPError {
  struct ErrorInformation {
    std::string message;
    std::string code;

    friend bool operator==(const ErrorInformation&, const ErrorInformation&) = default;
  };

  ErrorInformation error;

  friend bool operator==(const HTTPError&, const HTTPError&) = default;
};

void to_json(nlohmann::json& json, const OpenAI::Responses::HTTPError::ErrorInformation& information);
void from_json(const nlohmann::json& json, OpenAI::Responses::HTTPError::ErrorInformation& information);
void to_json(nlohmann::json& json, const OpenAI::Responses::HTTPError& error);
void from_json(const nlohmann::json& json, OpenAI::Responses::HTTPError& error);

}  // namespace velmora::LLM
