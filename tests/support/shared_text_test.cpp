/*
 * Checks that a SharedText can take the place of a std::string in conversions, comparisons,
 * concatenation, iteration and printing, with the empty text as the edge case.
 */
#include "velmora/support/shared_text.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

namespace velmora {
namespace {

// Hosts wrote these with a std::string: they read the same with a SharedText.
TEST(SharedText, ReadsAsTheStringItStandsFor) {
  const SharedText text(std::string_view(R"({"city":"Oslo"})"));
  const std::string copied = text;
  const std::string_view viewed = text;
  EXPECT_EQ(copied, R"({"city":"Oslo"})");
  EXPECT_EQ(viewed, copied);
  EXPECT_EQ(text, copied);
  EXPECT_EQ(text, R"({"city":"Oslo"})");
  // A proper prefix of the text must not compare equal.
  EXPECT_NE(text, "{");
  EXPECT_EQ("arguments " + text, R"(arguments {"city":"Oslo"})");
  EXPECT_EQ(text + "!", R"({"city":"Oslo"}!)");
  EXPECT_EQ(text.size(), copied.size());
  EXPECT_EQ(std::string(text.begin(), text.end()), copied);
  std::ostringstream printed;
  printed << text;
  EXPECT_EQ(printed.str(), copied);
  EXPECT_TRUE(SharedText().empty());
  EXPECT_EQ(SharedText(), "");
  // A default string_view has a null data pointer, so this also covers building a text from null
  // with length zero.
  EXPECT_EQ(SharedText(), SharedText(std::string_view()));
}

}  // namespace
}  // namespace velmora
