#pragma once

// What the README's code snippets take as given: the names a reader has at hand by the time a snippet
// is read (a provider and an OpenAI value, the result types City and CityList, a request, a key). The
// generated test file (velmora_readme_extract) includes this first; every test runs against the
// stand-in server that standin_environment.cpp starts, with OPENAI_BASE_URL and OPENAI_API_KEY set.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <velmora/velmora.hpp>

namespace velmora::readme {

// As the first snippet says.
using LLM::OpenAI;

// One city, as the README's structured prompts ask for it.
struct City {
  std::string name;
  std::string country;

  static std::string schemaName() { return "city"; }
  static std::string defaultInstructions() { return "Answer with one city."; }
  static LLM::Schema schema();
};
void from_json(const nlohmann::json& json, City& city);

// A list of cities under "cities", for the list parser.
struct CityList {
  std::vector<City> cities;

  static std::string schemaName() { return "city_list"; }
  static std::string defaultInstructions() { return "Answer with a list of cities."; }
  static LLM::Schema schema();
};
void from_json(const nlohmann::json& json, CityList& list);

LLM::OpenAI::Responses::Request cityRequest();
LLM::OpenAI::Responses::Response earlierReply();

// The fixture of every snippet: its members are the names a snippet uses without making them. They
// are made for each test, after the stand-in has started.
class ReadmeSnippet : public ::testing::Test {
 protected:
  const std::shared_ptr<OpenAIEnvironmentAuthorizationProvider> provider =
      std::make_shared<OpenAIEnvironmentAuthorizationProvider>();
  const LLM::OpenAI openAI{std::nullopt, provider};
  // The schemas of City and CityList, for schemas known only at run time.
  const LLM::Schema citySchema = City::schema();
  const LLM::Schema cityListSchema = CityList::schema();
  // An earlier reply, which a conversation continues.
  const LLM::OpenAI::Responses::Response reply = earlierReply();
  // A streamed Responses request for one City, as the typed stream wants it.
  const LLM::OpenAI::Responses::Request request = cityRequest();
  // The key a host would store; the private access tokens of a pool.
  const std::string apiKey = "sk-readme-not-a-real-key";
  const std::vector<std::string> tokens{"pat-readme-1", "pat-readme-2"};

  // Shows a partial image: here, checks that it holds bytes.
  static void show(const Bytes& image) { EXPECT_FALSE(image.empty()); }
};

}  // namespace velmora::readme
