/*
 * Checks what counts as an API error body: an "error" object whose code and message are both
 * strings. The decoder must accept that shape and throw on others, and the probe
 * detail::errorObjectOf must give the same answer for the same JSON without throwing.
 */
#include "velmora/rest/http_error.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "rest/error_body.hpp"

namespace velmora::LLM {
namespace {

using HTTPError = OpenAI::Responses::HTTPError;

TEST(HTTPError, DecodesTheAPIErrorBodyIgnoringOtherKeys) {
  // Unknown keys are dropped, not kept, so encoding the result again gives a smaller body.
  const auto error = nlohmann::json::parse(R"({"error":{"message":"m","type":"invalid_request_error","param":null,"code":"c"},"x":1})")
                         .get<HTTPError>();
  EXPECT_EQ(error, (HTTPError{{"m", "c"}}));
  EXPECT_EQ(nlohmann::json(error).dump(), R"({"error":{"code":"c","message":"m"}})");
}

TEST(HTTPError, IsNoErrorObjectWithoutStringsCodeAndMessage) {
  for (const char* body : {R"({"error":{"message":"m"}})", R"({"error":{"message":"m","code":null}})",
                           R"({"error":{"message":"m","code":42}})", R"({"error":{"code":"c"}})", R"({"error":"c"})",
                           R"({"errors":{"message":"m","code":"c"}})", R"([{"error":{"message":"m","code":"c"}}])"}) {
    SCOPED_TRACE(body);
    EXPECT_THROW(nlohmann::json::parse(body).get<HTTPError>(), nlohmann::json::exception);
  }
}

// The call paths look for an error object without decoding one; they must see exactly what decodes.
TEST(HTTPError, TheCallPathsProbeFindsExactlyWhatDecodes) {
  for (const char* body :
       {R"({"error":{"message":"m","code":"c"}})", R"({"error":{"message":"","code":"","type":"t","param":null}})",
        R"({"error":{"message":"m"}})", R"({"error":{"message":"m","code":null}})",
        R"({"error":{"message":"m","code":42}})", R"({"error":{"message":null,"code":"c"}})", R"({"error":{"code":"c"}})",
        R"({"error":"c"})", R"({"error":null})", R"({"errors":{"message":"m","code":"c"}})",
        R"([{"error":{"message":"m","code":"c"}}])", R"("error")", "", "not json", R"({"error":{"message":"m",)"}) {
    SCOPED_TRACE(body);
    // With exceptions switched off, parse() returns a discarded value for broken text, so even ""
    // and "not json" reach both sides.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    std::optional<HTTPError> decoded;
    try {
      decoded = json.get<HTTPError>();
    } catch (const nlohmann::json::exception&) {
    }
    // Compares optionals: both must be empty, or both hold the same code and message.
    EXPECT_EQ(detail::errorObjectOf(json), decoded);
  }
}

}  // namespace
}  // namespace velmora::LLM
