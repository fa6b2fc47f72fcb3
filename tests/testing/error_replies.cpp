/*
 * Supplies a table of refusals for tests to loop over, pairing an HTTP status and raw body with
 * the code and message expected to be read from it. The expected strings are written out by hand,
 * not parsed from the body, so a change to one must be repeated in the other.
 */
#include "testing/error_replies.hpp"

namespace velmora::testing {

const std::vector<ErrorReply>& errorReplies() {
  // Built on the first call and shared afterwards; the language makes that initialisation
  // thread-safe. Adjacent raw literals join into one body, so a split inside a message adds no
  // characters. The row with message 42 has an "error" object but still expects nullopt, since a
  // number is not taken for text.
  static const std::vector<ErrorReply> replies{
      {"wrong key", 401,
       R"({"error":{"message":"Incorrect API key provided: sk-test. You can find your API key at )"
       R"(https://platform.openai.com/account/api-keys.","type":"invalid_request_error","param":null,)"
       R"("code":"invalid_api_key"}})",
       "invalid_api_key",
       "Incorrect API key provided: sk-test. You can find your API key at https://platform.openai.com/account/api-keys."},
      {"spent quota", 429,
       R"({"error":{"message":"You exceeded your current quota, please check your plan and billing details.",)"
       R"("type":"insufficient_quota","param":null,"code":"insufficient_quota"}})",
       "insufficient_quota",
       "You exceeded your current quota, please check your plan and billing details."},
      {"safety block", 400,
       R"({"error":{"message":"Your request was rejected as a result of our safety system.",)"
       R"("type":"image_generation_user_error","param":null,"code":"moderation_blocked"}})",
       "moderation_blocked",
       "Your request was rejected as a result of our safety system."},
      {"server error with a null code", 500,
       R"({"error":{"message":"The server had an error while processing your request. Sorry about that!",)"
       R"("type":"server_error","param":null,"code":null}})",
       std::nullopt,
       "The server had an error while processing your request. Sorry about that!"},
      {"empty body", 503, "", std::nullopt, std::nullopt},
      {"not JSON", 502, "<html>bad gateway</html>", std::nullopt, std::nullopt},
      {"a flat error", 403, R"({"error":"forbidden"})", std::nullopt, std::nullopt},
      {"a message that is no string", 500, R"({"error":{"message":42,"code":null}})", std::nullopt, std::nullopt},
  };
  return replies;
}

}  // namespace velmora::testing
