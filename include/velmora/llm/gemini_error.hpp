/*
 * Defines the error that Gemini throws where it has no answer to give. The value is just its Kind:
 * the factory sets it, and equality, hashing and the case name derive from it. It can be caught as
 * std::exception or as the library's Error.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>

#include "velmora/support/error.hpp"
#include "velmora/support/hashing.hpp"
#include "velmora/support/raw_value.hpp"

namespace velmora::LLM {

// The error of the Gemini placeholder: what it cannot answer.
class GeminiError : public std::exception, public Error {
 public:
  enum class Kind : std::uint8_t { notImplemented };

  static GeminiError notImplemented() noexcept { return GeminiError(Kind::notImplemented); }

  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override;
  std::string_view typeName() const noexcept override { return "GeminiError"; }
  // The name of the case: rawValue(kind()).
  std::string_view caseName() const noexcept override;

  // Equality and hashValue() both use kind_ alone, so equal errors have equal hashes; a new field
  // must enter both or neither.
  friend bool operator==(const GeminiError& a, const GeminiError& b) noexcept { return a.kind_ == b.kind_; }
  std::size_t hashValue() const noexcept { return hashOf(kind_); }

 private:
  explicit GeminiError(Kind kind) noexcept : kind_(kind) {}
  Kind kind_;
};

// A new Kind needs its row here, since caseName() gives the raw value.
constexpr auto rawValueTable(GeminiError::Kind) {
  return makeRawValueTable<GeminiError::Kind>("LLM::GeminiError::Kind",
                                             {{GeminiError::Kind::notImplemented, "notImplemented"}});
}

}  // namespace velmora::LLM

// Lets the error be a key in std::unordered_set and std::unordered_map.
template <>
struct std::hash<velmora::LLM::GeminiError> : velmora::HashByHashValue<velmora::LLM::GeminiError> {};
