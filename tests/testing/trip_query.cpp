/*
 * Tells a model which JSON arguments to write and reads them back into a TripQuery; the two keys
 * are spelled out in both functions, so a renamed or added one must change in each.
 */
#include "testing/trip_query.hpp"

#include <map>

namespace velmora::testing {

LLM::Schema TripQuery::schema() {
  using LLM::Schema;
  using PropertyType = Schema::PropertyType;
  return Schema(PropertyType::object(
      std::map<std::string, Schema>{{"city", Schema(PropertyType::string())},
                                    {"days", Schema(PropertyType::array(Schema(PropertyType::string())))}},
      std::vector<std::string>{"city", "days"}, Schema::degenerateFalse()));
}

void from_json(const nlohmann::json& json, TripQuery& query) {
  query.city = json.at("city").get<std::string>();
  query.days = json.at("days").get<std::vector<std::string>>();
}

}  // namespace velmora::testing
