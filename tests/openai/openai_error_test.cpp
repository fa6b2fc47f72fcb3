#include "velmora/openai/openai_error.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "velmora/support/url_error.hpp"

namespace velmora {
namespace {

TEST(OpenAIError, CarriesEachCasesPayload) {
  const auto server = OpenAIError::error("c", "m");
  EXPECT_EQ(server.kind(), OpenAIError::Kind::error);
  EXPECT_EQ(server.code(), "c");
  EXPECT_EQ(server.message(), "m");
  EXPECT_EQ(OpenAIError::responseFailed("why").message(), "why");
  EXPECT_EQ(OpenAIError::incompleteResponse("max_output_tokens").incompleteReason(), "max_output_tokens");
  EXPECT_THROW((void)OpenAIError::rateLimitExceeded().message(), std::bad_variant_access);
  EXPECT_THROW((void)OpenAIError::responseFailed("x").code(), std::bad_variant_access);

  EXPECT_EQ(server, OpenAIError::error("c", "m"));
  EXPECT_NE(server, OpenAIError::error("c", "other"));
  EXPECT_NE(OpenAIError::responseFailed("m"), OpenAIError::error("", "m"));
  EXPECT_EQ(OpenAIError::unsafeContent(), OpenAIError::unsafeContent());
  EXPECT_NE(OpenAIError::duplicateRequest(), OpenAIError::unableToDecodeData());
  EXPECT_STREQ(server.what(), "the server reported an error (c): m");
}

TEST(URLError, DescribesItsCodeAndDetail) {
  EXPECT_STREQ(URLError(URLError::Code::badServerResponse).what(), "bad server response");
  EXPECT_STREQ(URLError(URLError::Code::timedOut, "no data received for 120 s").what(),
               "timed out: no data received for 120 s");
  EXPECT_NE(URLError(URLError::Code::timedOut), URLError(URLError::Code::cancelled));
}

}  // namespace
}  // namespace velmora
