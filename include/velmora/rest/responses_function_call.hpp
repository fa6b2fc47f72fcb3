#pragma once

#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "velmora/json/schema.hpp"
#include "velmora/rest/responses.hpp"

namespace velmora::LLM {

// One call of a function tool that the model made: the call's id (which its output names), the
// function's name and its arguments as the JSON text the model wrote.
struct OpenAI::Responses::FunctionCall {
  std::string callID;
  std::string name;
  std::string arguments;

  // The arguments decoded into T (nlohmann::json for the document itself). Throws
  // FunctionCallError::undecodableArguments naming the function and, where one is to blame, the key
  // (as a JSON pointer, "/days/1"): found through T's schema for a SchemaDefinition type.
  template <typename T>
  T decodedArguments() const {
    const auto json = nlohmann::json::parse(arguments, nullptr, false);
    if (json.is_discarded()) throwUndecodable(json, nullptr, "the arguments are not JSON");
    if constexpr (std::is_same_v<T, nlohmann::json>) {
      return json;
    } else {
      try {
        return json.template get<T>();
      } catch (const std::exception& error) {
        if constexpr (SchemaDefinition<T>) {
          const Schema schema = T::schema();
          throwUndecodable(json, &schema, error.what());
        } else {
          throwUndecodable(json, nullptr, error.what());
        }
      }
    }
  }

  friend bool operator==(const FunctionCall&, const FunctionCall&) = default;

 private:
  [[noreturn]] void throwUndecodable(const nlohmann::json& json, const Schema* schema, const std::string& detail) const;
};

// A "function_call" output item's fields ("call_id", "name", "arguments"); decoding ignores the others.
void to_json(nlohmann::json& json, const OpenAI::Responses::FunctionCall& call);
void from_json(const nlohmann::json& json, OpenAI::Responses::FunctionCall& call);

}  // namespace velmora::LLM
