/*
 * Checks the conversion of parsed JSON values to signed 64-bit integers with two tables, one of
 * accepted texts and one of refused ones. A whole number outside the range must give out_of_range,
 * while a fraction or a value that is no number must give type_error. The last test reads by key
 * from an object, where an absent key also gives out_of_range.
 */
#include "json/json_int64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::detail {
namespace {

TEST(JSONInt64, ReadsIntegralNumbersInRange) {
  struct Case {
    const char* json;
    std::int64_t expected;
  };
  // nlohmann parses 3.0 and 3e2 as doubles, so these rows show that the whole value counts and not
  // its spelling.
  const std::vector<Case> cases{
      {"0", 0},
      {"-3", -3},
      {"3.0", 3},
      {"3e2", 300},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854774784.0", 9223372036854774784},  // the largest double below 2^63
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(int64Value(nlohmann::json::parse(c.json)), c.expected);
  }
}

TEST(JSONInt64, RefusesWhatIsNoSigned64BitInteger) {
  enum class Error { type, range };
  struct Case {
    const char* json;
    Error error;
  };
  // A double of exactly -2^63 is refused although the type can hold it, since the text may have
  // been a smaller number that rounded up to it.
  const std::vector<Case> cases{
      {"9223372036854775808", Error::range},    // 2^63 (read as unsigned): would wrap to a negative count
      {"18446744073709551615", Error::range},   // 2^64 - 1
      {"18446744073709551616", Error::range},   // 2^64 (read as a double)
      {"-9223372036854775809", Error::range},   // rounds to -2^63 as a double
      {"1e30", Error::range},
      {"-1e30", Error::range},
      {"9223372036854775808.0", Error::range},
      {"1.5", Error::type},
      {"-0.25", Error::type},
      {"true", Error::type},
      {"\"3\"", Error::type},
      {"null", Error::type},
      {"[1]", Error::type},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto value = nlohmann::json::parse(c.json);
    if (c.error == Error::range) {
      EXPECT_THROW(int64Value(value), nlohmann::json::out_of_range);
    } else {
      EXPECT_THROW(int64Value(value), nlohmann::json::type_error);
    }
  }
}

TEST(JSONInt64, ReadsAMemberOrFailsLikeAMissingKey) {
  const auto object = nlohmann::json::parse(R"({"n":7})");
  EXPECT_EQ(int64Field(object, "n"), 7);
  EXPECT_THROW(int64Field(object, "m"), nlohmann::json::out_of_range);
}

}  // namespace
}  // namespace velmora::detail
