#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "velmora/detail/support/raw_value.hpp"

// Enumerations whose cases carry a wire string.
//
// Such an enumeration declares, in its own namespace (so that argument-dependent lookup finds them):
//
//   constexpr auto rawValueTable(Color) {
//     using enum Color;
//     return velmora::makeRawValueTable<Color>("Color", {{red, "red"}, {lightBlue, "light-blue"}});
//   }
//   inline void to_json(nlohmann::json& json, Color value) { velmora::rawValueToJSON(json, value); }
//   inline void from_json(const nlohmann::json& json, Color& value) { velmora::rawValueFromJSON(json, value); }
//
// The table lists every case once, in declaration order, starting at 0 with no gaps; the wire strings
// are non-empty and distinct, so equality and hashing of the enumeration agree with those of its raw
// strings. These rules are checked at compile time.
namespace velmora {

template <typename E>
struct RawValueCase {
  E value;
  std::string_view rawValue;
};

template <typename E, std::size_t N>
struct RawValueTable {
  std::string_view typeName;  // for error messages
  std::array<RawValueCase<E>, N> cases;
};

template <typename E, std::size_t N>
constexpr RawValueTable<E, N> makeRawValueTable(std::string_view typeName, const RawValueCase<E> (&cases)[N]) {
  RawValueTable<E, N> table{typeName, {}};
  for (std::size_t i = 0; i < N; ++i) table.cases[i] = cases[i];
  return table;
}

template <typename E>
concept RawValueEnum = std::is_enum_v<E> && requires(E value) { rawValueTable(value).cases; };

// Every case, in declaration order.
template <RawValueEnum E>
constexpr auto allCases() {
  constexpr auto& table = detail::checkedRawValueTable<E>();
  std::array<E, table.cases.size()> cases{};
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = table.cases[i].value;
  return cases;
}

// The wire string of `value`; empty for a value that is not one of the declared cases.
template <RawValueEnum E>
constexpr std::string_view rawValue(E value) {
  constexpr auto& table = detail::checkedRawValueTable<E>();
  const auto index = static_cast<std::size_t>(value);
  return index < table.cases.size() ? table.cases[index].rawValue : std::string_view{};
}

// The case whose wire string is exactly `text` (no trimming, no case folding); no value otherwise.
template <RawValueEnum E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
  for (const auto& entry : detail::checkedRawValueTable<E>().cases) {
    if (entry.rawValue == text) return entry.value;
  }
  return std::nullopt;
}

// JSON form: the wire string. Decoding anything else throws nlohmann's exceptions: type_error for a
// value that is not a string, other_error for a string that names no case. Encoding a value that is
// not a declared case (the result of a bad cast) throws other_error rather than write a wrong string.
template <RawValueEnum E>
void rawValueToJSON(nlohmann::json& json, E value) {
  const auto text = rawValue(value);
  if (text.empty()) {
    detail::throwUndeclaredCase(detail::checkedRawValueTable<E>().typeName, static_cast<std::size_t>(value));
  }
  detail::writeRawValue(json, text);
}

template <RawValueEnum E>
void rawValueFromJSON(const nlohmann::json& json, E& value) {
  if (const auto decoded = fromRawValue<E>(detail::readRawValue(json))) {
    value = *decoded;
  } else {
    detail::throwUnknownRawValue(json, detail::checkedRawValueTable<E>().typeName);
  }
}

}  // namespace velmora
