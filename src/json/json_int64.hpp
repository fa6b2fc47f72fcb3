#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace velmora::detail {

// A JSON value read as a signed 64-bit integer, the reader of every such field of the wire records.
// Accepted: a number with an integral value in range (3, -3, 3.0, 3e2). Refused with nlohmann/json's
// error, so that decoding the record fails: a non-number (true included) with type_error 302, a
// number with a fraction with type_error 302, a value outside the range (2^63, 1e30) with out_of_range
// 406. A number written with a fraction or an exponent at the range's lower edge (-2^63) is refused
// too: after rounding it may stand for a value beyond it.
std::int64_t int64Value(const nlohmann::json& value);

// int64Value of the member `key`; a missing key fails like json.at(key).
std::int64_t int64Field(const nlohmann::json& json, const char* key);

}  // namespace velmora::detail
