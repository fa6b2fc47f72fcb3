#include "velmora/rest/http_error.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmora::LLM {
namespace {

using HTTPError = OpenAI::Responses::HTTPError;

TEST(HTTPError, DecodesTheAPIErrorBodyIgnoringOtherKeys) {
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

}  // namespace
}  // namespace velmora::LLM
