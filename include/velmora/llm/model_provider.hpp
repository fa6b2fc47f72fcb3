#pragma once

#include <cstdint>
#include <utility>
#include <variant>

#include "velmora/llm/gemini.hpp"
#include "velmora/openai/openai.hpp"

namespace velmora::LLM {

// A choice of provider kept as one value: an OpenAI or a Gemini. The functions of llm/llm.hpp take
// the provider itself; visit() hands it over:
//
//   const auto provider = ModelProvider::openAI(OpenAI(std::nullopt, credentials));
//   const auto answer = provider.visit([](const auto& p) { return LLM::prompt("Hi", p, "", std::nullopt); });
class ModelProvider {
 public:
  enum class Kind : std::uint8_t { openAI, gemini };

  static ModelProvider openAI(OpenAI provider) { return ModelProvider(Value(std::in_place_index<0>, std::move(provider))); }
  static ModelProvider gemini(Gemini provider) { return ModelProvider(Value(std::in_place_index<1>, provider)); }

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  // Payload accessors; the one of the other case throws std::bad_variant_access.
  const OpenAI& openAI() const { return std::get<0>(value_); }
  const Gemini& gemini() const { return std::get<1>(value_); }

  // `visitor(provider)` with the provider held, and its result.
  template <typename Visitor>
  decltype(auto) visit(Visitor&& visitor) const {
    return std::visit(std::forward<Visitor>(visitor), value_);
  }

 private:
  using Value = std::variant<OpenAI, Gemini>;
  explicit ModelProvider(Value value) : value_(std::move(value)) {}
  Value value_;
};

}  // namespace velmora::LLM
