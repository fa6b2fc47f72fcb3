/*
 * Checks how a prompt and images become the input of a request. A prompt alone stays a plain
 * string; with images the input turns into a list of user messages, each image travelling as a
 * base64 data URL labelled from its first byte.
 */
#include "velmora/rest/make_input.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "velmora/support/base64.hpp"

namespace velmora::LLM {
namespace {

using nlohmann::json;

json imageMessage(const std::string& url) {
  // json::array is spelled out so that the single content item stays inside a list.
  return {{"role", "user"}, {"content", json::array({{{"detail", "low"}, {"image_url", url}, {"type", "input_image"}}})}};
}

TEST(MakeInput, ChoosesPlainTextOrMessagesByWhatIsGiven) {
  const Bytes png{0x89, 'P', 'N', 'G'};
  const Bytes jpeg{0xFF, 0xD8, 0xFF};
  const json pngMessage = imageMessage("data:image/png;base64,iVBORw==");
  const json jpegMessage = imageMessage("data:image/jpeg;base64,/9j/");
  struct Case {
    const char* what;
    std::optional<std::string> prompt;
    std::optional<std::vector<Bytes>> images;
    json expected;
  };
  // With both given, the prompt comes first in a message of its own, then one message per image in
  // the order passed. An empty list counts as no images.
  const Case cases[]{
      {"prompt alone", "P", std::nullopt, "P"},
      {"prompt with an empty list", "P", std::vector<Bytes>{}, "P"},
      {"an empty prompt is still a prompt", "", std::nullopt, ""},
      {"prompt and images", "P", std::vector<Bytes>{png, jpeg},
       json::array({{{"content", "P"}, {"role", "user"}}, pngMessage, jpegMessage})},
      {"images alone", std::nullopt, std::vector<Bytes>{jpeg, png}, json::array({jpegMessage, pngMessage})},
      {"nothing", std::nullopt, std::nullopt, json::array()},
      {"no prompt and an empty list", std::nullopt, std::vector<Bytes>{}, json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(json(makeInput(c.prompt, c.images)), c.expected);
  }
}

TEST(MakeInput, LabelsEachImageWithTheMimeTypeOfItsFirstByte) {
  struct Case {
    Bytes image;
    const char* prefix;
  };
  // A 0x89 in second place does not make a PNG, and an unknown or missing first byte falls back to
  // JPEG.
  const Case cases[]{
      {{0x89, 0x50}, "data:image/png;base64,"},  {{0xFF, 0xD8}, "data:image/jpeg;base64,"},
      {{0x47, 0x49}, "data:image/gif;base64,"},  {{0x49, 0x49}, "data:image/tiff;base64,"},
      {{0x00, 0x89}, "data:image/jpeg;base64,"}, {{}, "data:image/jpeg;base64,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const auto input = makeInput(std::nullopt, std::vector<Bytes>{c.image});
    ASSERT_EQ(input.messages().size(), 1u);
    const auto& items = input.messages()[0].content.array();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].inputImage().imageURL, c.prefix + base64Encode(c.image));
    EXPECT_EQ(items[0].inputImage().fileID, std::nullopt);
  }
}

TEST(MakeInput, ALargeImageTravelsAsOneLineOfBase64ThatDecodesBack) {
  Bytes image(300'000);
  // Starts at 0x89 to be labelled PNG; the odd step of 7 runs through all 256 byte values.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 0x89);
  const auto input = makeInput("P", std::vector<Bytes>{image});
  // Message 0 is the prompt, so the image is at index 1.
  const std::string url = *input.messages().at(1).content.array().at(0).inputImage().imageURL;
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  EXPECT_EQ(url.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(base64Decode(std::string_view(url).substr(prefix.size())), image);
}

}  // namespace
}  // namespace velmora::LLM
