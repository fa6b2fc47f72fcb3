// Functions the model may call: a C++ function with typed arguments, run by the library's streamed loop
// until the model answers in text, which is printed as it arrives.
//
//   OPENAI_API_KEY=sk-... ./velmora_example_functions ["What should I pack for Oslo and Lima?"]
//
// The key comes from the environment through the library's OpenAIEnvironmentAuthorizationProvider;
// scripts/demo points OPENAI_BASE_URL at the offline stand-in server (tools/standin).
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <velmora/velmora.hpp>

namespace weather {

// The arguments of the function, described by their schema; the model's arguments decode into it.
struct ForecastQuery {
  std::string city;
  std::string unit;  // "celsius" or "fahrenheit"

  static std::string schemaName() { return "forecast_query"; }
  static std::string defaultInstructions() { return {}; }
  static velmora::LLM::Schema schema() {
    using velmora::LLM::Schema;
    using PropertyType = Schema::PropertyType;
    return Schema(PropertyType::object(
        std::map<std::string, Schema>{
            {"city", Schema(PropertyType::string())},
            {"unit", Schema(PropertyType::string(), std::vector{Schema::ScalarValue::string("celsius"),
                                                                 Schema::ScalarValue::string("fahrenheit")},
                            std::nullopt, std::nullopt)}},
        std::vector<std::string>{"city", "unit"}, Schema::degenerateFalse()));
  }
};
void from_json(const nlohmann::json& json, ForecastQuery& query) {
  query.city = json.at("city").get<std::string>();
  query.unit = json.at("unit").get<std::string>();
}

// The host's own function: here a table, in real life a service.
nlohmann::json forecast(const ForecastQuery& query) {
  const double celsius = query.city == "Lima" ? 19 : 3;
  const double value = query.unit == "fahrenheit" ? celsius * 9 / 5 + 32 : celsius;
  return {{"city", query.city}, {"temperature", value}, {"unit", query.unit}, {"sky", "cloudy"}};
}

}  // namespace weather

int main(int argc, char** argv) {
  const std::string question = argc > 1 ? argv[1] : "What should I pack for Oslo and Lima?";
  try {
    const velmora::LLM::OpenAI openAI(std::nullopt, std::make_shared<velmora::OpenAIEnvironmentAuthorizationProvider>());
    velmora::LLM::FunctionSet functions;
    functions.add<weather::ForecastQuery>("get_forecast", "Today's forecast for a city.",
                                          [](const weather::ForecastQuery& query) {
                                            return weather::forecast(query);
                                          });
    using velmora::LLM::AnswerPart;
    for (const AnswerPart& part :
         velmora::LLM::streamFunctions(openAI, question, functions, {.maxTurns = 4, .parallelCalls = true})) {
      if (part.kind() == AnswerPart::Kind::text) std::cout << part.text() << std::flush;
      // The typed arguments are there as soon as their JSON has closed; the handler starts then.
      if (part.kind() == AnswerPart::Kind::callArguments) {
        std::cerr << "(asked for " << part.call().decodedArguments<weather::ForecastQuery>().city << ")\n";
      }
    }
    std::cout << '\n';
  } catch (const velmora::Error& error) {
    std::cerr << error.typeName() << '.' << error.caseName() << ": " << error.what() << '\n';
    return 1;
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  return 0;
}
