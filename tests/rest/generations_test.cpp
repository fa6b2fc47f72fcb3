#include "velmora/rest/generations.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace velmora::LLM {
namespace {

using Size = OpenAI::Generations::Request::Size;
using Quality = OpenAI::Generations::Request::Quality;
using Background = OpenAI::Generations::Request::Background;

TEST(GenerationsOptions, SizesEncodeAsTheirWireStrings) {
  struct Case {
    Size size;
    const char* expected;
  };
  const Case cases[]{
      {Size::square(), "1024x1024"},
      {Size::portrait(), "1024x1536"},
      {Size::landscape(), "1536x1024"},
      {Size::auto_(), "auto"},
      {Size::custom(512), "512.0"},
      {Size::custom(0), "0.0"},
      {Size::custom(-0.0), "-0.0"},
      {Size::custom(1000.5), "1000.5"},
      {Size::custom(0.1), "0.1"},
      {Size::custom(0.0001), "0.0001"},
      {Size::custom(0.00001), "1e-05"},
      {Size::custom(123456789.125), "123456789.125"},
      {Size::custom(1e15), "1000000000000000.0"},
      {Size::custom(1e16), "1e+16"},
      {Size::custom(std::numeric_limits<double>::infinity()), "inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.size.wireString(), c.expected);
    EXPECT_EQ(nlohmann::json(c.size).dump(), std::string("\"") + c.expected + "\"");
  }
}

TEST(GenerationsOptions, SizesCompareByCaseAndWidthAndHashByWireString) {
  EXPECT_EQ(Size::custom(512), Size::custom(512.0));
  EXPECT_NE(Size::custom(512), Size::custom(512.5));
  EXPECT_NE(Size::square(), Size::auto_());
  EXPECT_EQ(Size::custom(640).custom(), 640);
  EXPECT_THROW(Size::square().custom(), std::bad_variant_access);
  EXPECT_EQ(Size::custom(512).hashValue(), std::hash<std::string>{}("512.0"));
  const std::unordered_set<Size> sizes{Size::square(), Size::square(), Size::custom(1), Size::custom(2)};
  EXPECT_EQ(sizes.size(), 3u);
}

TEST(GenerationsOptions, QualityAndBackgroundUseTheirRawStrings) {
  EXPECT_EQ((allCases<Quality>()), (std::array{Quality::low, Quality::medium, Quality::high, Quality::auto_}));
  EXPECT_EQ(nlohmann::json(Quality::auto_).dump(), R"("auto")");
  EXPECT_EQ(nlohmann::json(Background::transparent).dump(), R"("transparent")");
  EXPECT_EQ(rawValue(Background::opaque), "opaque");
  EXPECT_EQ(fromRawValue<Quality>("medium"), Quality::medium);
  EXPECT_EQ(fromRawValue<Background>("auto"), Background::auto_);
  EXPECT_EQ(fromRawValue<Quality>("Auto"), std::nullopt);
  EXPECT_EQ(fromRawValue<Background>("none"), std::nullopt);
}

}  // namespace
}  // namespace velmora::LLM
