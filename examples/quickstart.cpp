// Quick start: a text answer, a structured answer decoded into a struct of your own, and an image
// written to a file.
//
//   OPENAI_API_KEY=sk-... ./velmora_example_quickstart [image-file]
//
// The API key comes from the environment through the library's OpenAIEnvironmentAuthorizationProvider
// (OPENAI_API_KEY, and OPENAI_ORG_ID / OPENAI_PROJECT_ID when set; a desktop that keeps the key in the
// Secret Service instead needs no variable, see velmora::KeychainHelper::setAPIKey). The library reads
// the base address from OPENAI_BASE_URL by itself ("https://api.openai.com/v1" when unset);
// scripts/demo points it at the offline stand-in server (tools/standin).
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <velmora/velmora.hpp>

using velmora::LLM::OpenAI;
using velmora::LLM::Schema;

// A structured answer: the struct, its JSON Schema and its decoding (LLM::SchemaDefinition).
struct City {
  std::string name;
  std::string country;
  std::int64_t population = 0;

  static std::string schemaName() { return "city"; }
  static std::string defaultInstructions() { return "Answer with one city."; }
  static Schema schema() {
    using PropertyType = Schema::PropertyType;
    return Schema(PropertyType::object(std::map<std::string, Schema>{{"name", Schema(PropertyType::string())},
                                                                      {"country", Schema(PropertyType::string())},
                                                                      {"population", Schema(PropertyType::integer())}},
                                       std::vector<std::string>{"name", "country", "population"},
                                       Schema::degenerateFalse()));
  }
};

void from_json(const nlohmann::json& json, City& city) {
  city.name = json.at("name").get<std::string>();
  city.country = json.at("country").get<std::string>();
  city.population = json.at("population").get<std::int64_t>();
}

int main(int argc, char** argv) {
  const std::string imagePath = argc > 1 ? argv[1] : "quickstart.png";
  try {
    const auto provider = std::make_shared<velmora::OpenAIEnvironmentAuthorizationProvider>();
    // No model given: each operation uses its default (gpt-4.1-nano for text).
    const OpenAI openAI(std::nullopt, provider);

    const std::string text =
        openAI.prompt("Say hello to a new user of Velmora.", {.instructions = "Answer in one sentence."});
    std::cout << "text:       " << text << '\n';

    const City city = openAI.prompt<City>("Which city is the largest in Peru?");
    std::cout << "structured: " << city.name << ", " << city.country << ", population " << city.population << '\n';

    using Generations = OpenAI::Generations;
    const auto image = openAI.generateImage("A red fox in the snow, as a watercolour.",
                                            Generations::Request::Size::square(), Generations::Request::Quality::low,
                                            false);
    if (!image) {
      std::cerr << "the server sent no image\n";
      return 1;
    }
    std::ofstream file(imagePath, std::ios::binary);
    file.write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
    if (!file.flush()) {
      std::cerr << "cannot write " << imagePath << '\n';
      return 1;
    }
    std::cout << "image:      " << image->size() << " bytes (" << velmora::mimeType(*image) << ") written to "
              << imagePath << '\n';

  } catch (const std::exception& error) {
    // velmora::URLError (transport), velmora::OpenAIError (the API), nlohmann/json's errors (an answer
    // that does not decode) and the provider's errors (AuthorizationError: no key, or a variable that
    // cannot be used, named in the message) all arrive here unchanged.
    std::cerr << "error: " << error.what() << '\n';
    return 1;
  }
}
