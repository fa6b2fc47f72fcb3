/*
 * Multiplies one valid JSON document into four broken ones per field, in field order, each a fresh
 * copy with a single value replaced.
 */
#include "testing/spoilt_integers.hpp"

namespace velmora::testing {

std::vector<std::pair<std::string, nlohmann::json>> withEachIntegerSpoilt(const nlohmann::json& valid,
                                                                          const std::vector<std::string>& fields) {
  std::vector<std::pair<std::string, nlohmann::json>> spoilt;
  for (const auto& field : fields) {
    // 9223372036854775808 is one above the largest signed 64-bit value but still parses as an
    // unsigned integer.
    for (const char* value : {"1e30", "9223372036854775808", "1.5", "true"}) {
      auto copy = valid;
      copy[nlohmann::json::json_pointer(field)] = nlohmann::json::parse(value);
      spoilt.emplace_back(field + " = " + value, std::move(copy));
    }
  }
  return spoilt;
}

}  // namespace velmora::testing
