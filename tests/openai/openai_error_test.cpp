/*
 * Checks the two error types: what each one carries, when two are equal, and the text that what()
 * returns. OpenAIError keeps a different payload for each kind, while URLError pairs a code with
 * an optional detail and, for a rejected reply, an HTTP status.
 */
#include "velmora/openai/openai_error.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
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
  // Reading a payload the kind does not have throws, so callers must look at kind() before
  // choosing an accessor.
  EXPECT_THROW((void)OpenAIError::rateLimitExceeded().message(), std::bad_variant_access);
  EXPECT_THROW((void)OpenAIError::responseFailed("x").code(), std::bad_variant_access);

  EXPECT_EQ(server, OpenAIError::error("c", "m"));
  EXPECT_NE(server, OpenAIError::error("c", "other"));
  // The kind takes part in equality, so the same message under another kind is a different error.
  EXPECT_NE(OpenAIError::responseFailed("m"), OpenAIError::error("", "m"));
  EXPECT_EQ(OpenAIError::unsafeContent(), OpenAIError::unsafeContent());
  EXPECT_NE(OpenAIError::duplicateRequest(), OpenAIError::unableToDecodeData());
  EXPECT_STREQ(server.what(), "the server reported an error (c): m");
}

TEST(URLError, DescribesItsCodeAndDetail) {
  EXPECT_STREQ(URLError(URLError::Code::badServerResponse).what(), "bad server response");
  // The detail follows the code's text after a colon; without one, as above, no colon is printed.
  EXPECT_STREQ(URLError(URLError::Code::timedOut, "no data received for 120 s").what(),
               "timed out: no data received for 120 s");
  EXPECT_NE(URLError(URLError::Code::timedOut), URLError(URLError::Code::cancelled));
  EXPECT_EQ(URLError(URLError::Code::timedOut).httpStatus(), std::nullopt);
}

TEST(URLError, ARejectedReplyCarriesItsStatusAndTheServersMessage) {
  // The status goes both into its own field and into the detail text, ahead of the server's
  // message.
  const auto refused = URLError::rejectedReply(401, "Incorrect API key provided");
  EXPECT_EQ(refused.code(), URLError::Code::badServerResponse);
  EXPECT_EQ(refused.httpStatus(), 401);
  EXPECT_EQ(refused.detail(), "HTTP status 401: Incorrect API key provided");
  EXPECT_STREQ(refused.what(), "bad server response: HTTP status 401: Incorrect API key provided");

  // An absent message and an empty one give the same text, with no dangling colon after the
  // status.
  for (const auto& message : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const auto bare = URLError::rejectedReply(500, message);
    EXPECT_EQ(bare.httpStatus(), 500);
    EXPECT_STREQ(bare.what(), "bad server response: HTTP status 500");
  }
  // The status takes part in equality: the same text raised elsewhere is another error.
  EXPECT_NE(URLError::rejectedReply(500, std::nullopt), URLError(URLError::Code::badServerResponse, "HTTP status 500"));
  EXPECT_NE(URLError::rejectedReply(500, std::nullopt), URLError::rejectedReply(502, std::nullopt));
}

}  // namespace
}  // namespace velmora
