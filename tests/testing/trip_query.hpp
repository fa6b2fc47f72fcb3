#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/json/schema.hpp"

namespace velmora::testing {

// The arguments of a function the tests declare: a city and a list of days, both required, nothing
// else allowed.
struct TripQuery {
  std::string city;
  std::vector<std::string> days;

  static std::string schemaName() { return "trip_query"; }
  static std::string defaultInstructions() { return {}; }
  static LLM::Schema schema();
  friend bool operator==(const TripQuery&, const TripQuery&) = default;
};
void from_json(const nlohmann::json& json, TripQuery& query);

}  // namespace velmora::testing
