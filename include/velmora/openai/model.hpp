#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "velmora/openai/openai.hpp"
#include "velmora/support/hashing.hpp"
#include "velmora/support/raw_value.hpp"

// The wire enumerations of OpenAI requests: model, reasoning effort and text-format type. Their raw
// strings go on the wire unchanged; see support/raw_value.hpp for rawValue, fromRawValue and allCases.
namespace velmora::LLM {

enum class OpenAI::Model : std::uint8_t {
  o3mini,
  o3,
  o4mini,
  gpt4o,
  gpt4omini,
  gpt41,
  gpt41mini,
  gpt41nano,
  gpt5,
  gptImage1,
  gptImage1mini,
  gptImage15,
};

enum class OpenAI::ReasoningEffort : std::uint8_t { high, medium, low };

// The `type` of a text format and of a chat completions response format.
enum class OpenAI::ResponseType : std::uint8_t { text, json_object, json_schema };

constexpr auto rawValueTable(OpenAI::Model) {
  using enum OpenAI::Model;
  return makeRawValueTable<OpenAI::Model>("LLM::OpenAI::Model", {
                                                                    {o3mini, "o3-mini"},
                                                                    {o3, "o3"},
                                                                    {o4mini, "o4-mini"},
                                                                    {gpt4o, "gpt-4o"},
                                                                    {gpt4omini, "gpt-4o-mini"},
                                                                    {gpt41, "gpt-4.1"},
                                                                    {gpt41mini, "gpt-4.1-mini"},
                                                                    {gpt41nano, "gpt-4.1-nano"},
                                                                    {gpt5, "gpt-5"},
                                                                    {gptImage1, "gpt-image-1"},
                                                                    {gptImage1mini, "gpt-image-1-mini"},
                                                                    {gptImage15, "gpt-image-1.5"},
                                                                });
}

constexpr auto rawValueTable(OpenAI::ReasoningEffort) {
  using enum OpenAI::ReasoningEffort;
  return makeRawValueTable<OpenAI::ReasoningEffort>("LLM::OpenAI::ReasoningEffort",
                                                    {{high, "high"}, {medium, "medium"}, {low, "low"}});
}

constexpr auto rawValueTable(OpenAI::ResponseType) {
  using enum OpenAI::ResponseType;
  return makeRawValueTable<OpenAI::ResponseType>(
      "LLM::OpenAI::ResponseType", {{text, "text"}, {json_object, "json_object"}, {json_schema, "json_schema"}});
}

// True for the reasoning models o3-mini, o3 and o4-mini (not gpt-5). Informational: no operation of
// the library consults it.
constexpr bool supportsReasoning(OpenAI::Model model) {
  using enum OpenAI::Model;
  return model == o3mini || model == o3 || model == o4mini;
}

// True for the image models, the ones the image generations endpoint accepts. Informational too.
constexpr bool supportedByGenerationsEndpoint(OpenAI::Model model) {
  using enum OpenAI::Model;
  return model == gptImage1 || model == gptImage1mini || model == gptImage15;
}

inline void to_json(nlohmann::json& json, OpenAI::Model value) { rawValueToJSON(json, value); }
inline void from_json(const nlohmann::json& json, OpenAI::Model& value) { rawValueFromJSON(json, value); }
inline void to_json(nlohmann::json& json, OpenAI::ReasoningEffort value) { rawValueToJSON(json, value); }
inline void from_json(const nlohmann::json& json, OpenAI::ReasoningEffort& value) { rawValueFromJSON(json, value); }
inline void to_json(nlohmann::json& json, OpenAI::ResponseType value) { rawValueToJSON(json, value); }
inline void from_json(const nlohmann::json& json, OpenAI::ResponseType& value) { rawValueFromJSON(json, value); }

}  // namespace velmora::LLM

// A model name is its wire string; any string decodes, a case's raw string as that case (a name has no
// default value, hence a serializer instead of to_json/from_json).
template <>
struct nlohmann::adl_serializer<velmora::LLM::OpenAI::ModelName> {
  static void to_json(json& json, const velmora::LLM::OpenAI::ModelName& model);
  static velmora::LLM::OpenAI::ModelName from_json(const json& json);
};

template <>
struct std::hash<velmora::LLM::OpenAI::ModelName> : velmora::HashByHashValue<velmora::LLM::OpenAI::ModelName> {};
