/*
 * Narrows a JSON number to a signed 64-bit integer without letting it wrap: the stored number type
 * selects the check, and a value that fails it raises one of nlohmann/json's own exceptions.
 */
#include "json/json_int64.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::detail {

namespace {

[[noreturn]] void outOfRange(const nlohmann::json& value) {
  throw nlohmann::json::out_of_range::create(406, "number " + value.dump() + " is outside the signed 64-bit range",
                                             &value);
}

}  // namespace

std::int64_t int64Value(const nlohmann::json& value) {
  // 2^63 as a double; every double below it and above -2^63 converts exactly after truncation.
  constexpr double limit = 9223372036854775808.0;
  switch (value.type()) {
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const auto unsignedValue = value.get<std::uint64_t>();
      // nlohmann/json parses non-negative integers as unsigned, so 3 arrives here and -3 in the
      // case above. 2^63 is one past the maximum and is refused before the cast.
      if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) outOfRange(value);
      return static_cast<std::int64_t>(unsignedValue);
    }
    case nlohmann::json::value_t::number_float: {
      const double number = value.get<double>();
      // NaN and infinity skip this test and fail the next one, whose negated form also catches
      // NaN. So 2.5 raises 302 and 1e30 raises 406.
      if (std::isfinite(number) && number != std::trunc(number)) {
        throw nlohmann::json::type_error::create(302, "type must be an integer, but is " + value.dump(), &value);
      }
      if (!(number > -limit && number < limit)) outOfRange(value);
      return static_cast<std::int64_t>(number);
    }
    default:
      throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                               &value);
  }
}

std::int64_t int64Field(const nlohmann::json& json, const char* key) { return int64Value(json.at(key)); }

}  // namespace velmora::detail
