// A host that sends a record itself and decodes the answer of the reply (bench/compile_cost.sh):
// OpenAI::submit<Response> and Response::decodedOutput<City>, the templates whose JSON the library
// parses for them.
#include <velmora/velmora.hpp>

struct City {
  std::string name;
  std::int64_t population = 0;
};

void from_json(const nlohmann::json& json, City& city) {
  json.at("name").get_to(city.name);
  json.at("population").get_to(city.population);
}

int main() {
  using velmora::LLM::OpenAI;
  OpenAI::Responses::Request request(velmora::LLM::Authorization::apiKey("sk-host"), OpenAI::Model::gpt41nano);
  velmora::OpenAIAPIKeyAuthorizationProvider provider;
  const auto reply = OpenAI::submit<OpenAI::Responses::Response>(request, provider);
  return reply.decodedOutput<City>().population > 0 ? 0 : 1;
}
