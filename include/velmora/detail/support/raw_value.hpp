/*
 * Finds an enum's table of strings through overload lookup and checks it during compilation, so a
 * malformed table stops the build; the plain functions at the end move the strings to and from
 * JSON.
 */
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// The checks and the JSON plumbing behind support/raw_value.hpp.
namespace velmora::detail {

template <typename E>
constexpr bool isWellFormed(const auto& table) {
  // Position must equal enumerator value: cases valued 0, 2 fail at i = 1.
  for (std::size_t i = 0; i < table.cases.size(); ++i) {
    if (static_cast<std::size_t>(table.cases[i].value) != i || table.cases[i].rawValue.empty()) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (table.cases[j].rawValue == table.cases[i].rawValue) return false;
    }
  }
  return true;
}

// E{} only selects the overload, which argument-dependent lookup finds in the enum's own
// namespace.
template <typename E>
inline constexpr auto rawValueTableOf = rawValueTable(E{});

template <typename E>
constexpr const auto& checkedRawValueTable() {
  static_assert(isWellFormed<E>(rawValueTableOf<E>),
                "raw value table: cases in declaration order from 0, with distinct non-empty strings");
  // The reference stays valid for the whole program, since the table is a namespace-scope
  // constant.
  return rawValueTableOf<E>;
}

void writeRawValue(nlohmann::json& json, std::string_view rawValue);
// The string held by `json`; a value of another type throws nlohmann's type_error.
std::string_view readRawValue(const nlohmann::json& json);
[[noreturn]] void throwUnknownRawValue(const nlohmann::json& json, std::string_view typeName);
[[noreturn]] void throwUndeclaredCase(std::string_view typeName, std::size_t value);

}  // namespace velmora::detail
