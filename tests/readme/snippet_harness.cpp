/*
 * Builds the values that the README snippets start from: object schemas with matching JSON
 * decoders for a city and a list of cities, a streamed request that asks for one city, and a
 * recorded reply. The list's schema and decoder reuse those of City, so a change to City reaches
 * both.
 */
#include "readme/snippet_harness.hpp"

#include "testing/reference_files.hpp"

namespace velmora::readme {

LLM::Schema City::schema() {
  using PropertyType = LLM::Schema::PropertyType;
  return LLM::Schema(PropertyType::object(
      std::map<std::string, LLM::Schema>{{"name", LLM::Schema(PropertyType::string())},
                                         {"country", LLM::Schema(PropertyType::string())}},
      std::vector<std::string>{"name", "country"}, LLM::Schema::degenerateFalse()));
}

void from_json(const nlohmann::json& json, City& city) {
  city.name = json.at("name").get<std::string>();
  city.country = json.at("country").get<std::string>();
}

LLM::Schema CityList::schema() {
  using PropertyType = LLM::Schema::PropertyType;
  return LLM::Schema(PropertyType::object(
      std::map<std::string, LLM::Schema>{{"cities", LLM::Schema(PropertyType::array(City::schema()))}},
      std::vector<std::string>{"cities"}, LLM::Schema::degenerateFalse()));
}

// Each element goes through City's from_json, so one entry without a name or country makes the
// whole list throw.
void from_json(const nlohmann::json& json, CityList& list) { list.cities = json.at("cities").get<std::vector<City>>(); }

LLM::OpenAI::Responses::Request cityRequest() {
  using Responses = LLM::OpenAI::Responses;
  Responses::Request request(LLM::Authorization::apiKey("sk-readme-not-a-real-key"), LLM::OpenAI::Model::gpt41nano);
  request.stream = true;
  request.input = Responses::Input::string("The largest city of Peru?");
  request.text = Responses::Text::jsonSchema(City::schemaName(), City::schema(), true);
  return request;
}

// The fixture calls this while it is built, so a recording that doesn't parse throws before the
// snippet's body runs.
LLM::OpenAI::Responses::Response earlierReply() {
  return nlohmann::json::parse(testing::readReferenceFile("recorded-streams/response-text-gpt-4o-mini.json"))
      .get<LLM::OpenAI::Responses::Response>();
}

}  // namespace velmora::readme
