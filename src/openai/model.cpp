#include "velmora/openai/model.hpp"

#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

namespace velmora::LLM {

OpenAI::ModelName::ModelName(std::string name) : value_(std::move(name)) {
  if (const auto model = fromRawValue<Model>(std::get<std::string>(value_))) value_ = *model;
}

std::optional<OpenAI::Model> OpenAI::ModelName::known() const noexcept {
  if (const auto* model = std::get_if<Model>(&value_)) return *model;
  return std::nullopt;
}

std::string_view OpenAI::ModelName::name() const noexcept {
  if (const auto* model = std::get_if<Model>(&value_)) return rawValue(*model);
  return std::get<std::string>(value_);
}

std::size_t OpenAI::ModelName::hashValue() const noexcept {
  if (const auto* model = std::get_if<Model>(&value_)) return std::hash<Model>{}(*model);
  return std::hash<std::string>{}(std::get<std::string>(value_));
}

}  // namespace velmora::LLM

void nlohmann::adl_serializer<velmora::LLM::OpenAI::ModelName>::to_json(json& json,
                                                                     const velmora::LLM::OpenAI::ModelName& model) {
  json = std::string(model.name());
}

velmora::LLM::OpenAI::ModelName nlohmann::adl_serializer<velmora::LLM::OpenAI::ModelName>::from_json(const json& json) {
  return velmora::LLM::OpenAI::ModelName(json.get<std::string>());
}
