// A host with one structured prompt, prompt<City> (bench/compile_cost.sh): what it adds to the
// one-line host is its own type, its schema and its decoding. Positional, as the one-line host.
#include <velmora/velmora.hpp>

struct City {
  std::string name;
  std::int64_t population = 0;

  static std::string schemaName() { return "city"; }
  static std::string defaultInstructions() { return "Name one city."; }
  static velmora::LLM::Schema schema() {
    using velmora::LLM::Schema;
    using PropertyType = Schema::PropertyType;
    return Schema(PropertyType::object(std::map<std::string, Schema>{{"name", Schema(PropertyType::string())},
                                                                     {"population", Schema(PropertyType::integer())}},
                                       std::vector<std::string>{"name", "population"}, Schema::degenerateFalse()));
  }
};

void from_json(const nlohmann::json& json, City& city) {
  json.at("name").get_to(city.name);
  json.at("population").get_to(city.population);
}

int main() {
  const velmora::LLM::OpenAI openAI(std::nullopt, nullptr);
  return openAI.prompt<City>("The largest city of Peru?", std::nullopt, std::nullopt).population > 0 ? 0 : 1;
}
