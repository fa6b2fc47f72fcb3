// Uses the library the way a host does, through the umbrella header and compiled code (records,
// their JSON, Base64, the wire enumerations), and says what differs from what it expects.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <velmora/velmora.hpp>

int main() {
  using velmora::LLM::OpenAI;
  int failures = 0;
  const auto expect = [&failures](const std::string& what, const std::string& got, const std::string& want) {
    if (got != want) {
      std::cerr << what << ": got " << got << ", want " << want << "\n";
      ++failures;
    }
  };

  expect("model", std::string(velmora::rawValue(OpenAI::Model::gpt41nano)), "gpt-4.1-nano");
  expect("base64", velmora::base64Encode(velmora::Bytes{'v', 'e', 'l'}), "dmVs");
  const auto input = velmora::LLM::makeInput(std::string("Hello"), std::nullopt);
  expect("input", nlohmann::json(input).dump(), "\"Hello\"");
  const auto images = velmora::LLM::makeInput(std::nullopt, std::vector<velmora::Bytes>{{0xFF, 0xD8, 0xFF}});
  expect("image input", nlohmann::json(images)[0]["content"][0]["image_url"].get<std::string>(),
         "data:image/jpeg;base64,/9j/");

  if (failures == 0) std::cout << "consumer: the library works as a dependency\n";
  return failures == 0 ? 0 : 1;
}
