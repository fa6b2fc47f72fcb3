/*
 * Checks the helpers that move optional values into and out of JSON objects: an absent value
 * writes no key, and a missing key or a null reads back as absent. A value of the wrong type
 * throws instead of passing for absent.
 */
#include "support/json_optional.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(JSONOptional, WritesOnlyPresentValues) {
  auto json = nlohmann::json::object();
  detail::putOptional(json, "absent", std::optional<int>());
  detail::putOptional(json, "zero", std::optional<int>(0));
  detail::putOptional(json, "empty", std::optional<std::string>(""));
  // Zero and the empty string count as present. The keys come out sorted, so "empty" precedes
  // "zero" although it was written later.
  EXPECT_EQ(json.dump(), R"({"empty":"","zero":0})");
}

TEST(JSONOptional, ReadsMissingAndNullAsAbsent) {
  const auto json = nlohmann::json::parse(R"({"null":null,"n":3,"s":"x"})");
  EXPECT_EQ(detail::getOptional<int>(json, "missing"), std::nullopt);
  EXPECT_EQ(detail::getOptional<int>(json, "null"), std::nullopt);
  EXPECT_EQ(detail::getOptional<int>(json, "n"), 3);
  EXPECT_THROW(detail::getOptional<int>(json, "s"), nlohmann::json::type_error);
}

// A record of optional fields must not decode from a value that is no object at all.
TEST(JSONOptional, RefusesToReadFieldsOfANonObject) {
  for (const char* text : {"[]", "3", R"("x")", "null", "true"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(detail::getOptional<int>(nlohmann::json::parse(text), "n"), nlohmann::json::type_error);
  }
}

}  // namespace
}  // namespace velmora
