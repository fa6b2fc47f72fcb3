/*
 * Checks how makeHTTPRequest turns a request record into a URL, method, timeout, ordered header
 * list and JSON body, without sending anything. One record holds its members as fields and another
 * computes them in methods, and both must go through the same function. Static assertions fix
 * which types count as requests at all, and the last test shows that encoding and header failures
 * reach the caller as they were thrown.
 */
#include "velmora/openai/request_protocols.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmora::LLM {
// Records of the tests' own (outside the anonymous namespace: their operators must have linkage).
namespace protocol_test_records {

using Bundle = Authorization::PrivateAccessTokenBundle;

// A record holding its members as fields.
struct FieldRecord {
  URL endpoint{"https://api.openai.com/v1/things"};
  Authorization authorization = Authorization::apiKey("k");
  AdditionalHeaders additionalHeaders;
  std::string text = "é";

  friend bool operator==(const FieldRecord&, const FieldRecord&) = default;
  std::size_t hashValue() const { return std::hash<std::string>{}(text); }
};
// Keys sort by byte value, so "Upper" comes before "alpha" in the encoded body, and the nested "b"
// before "y".
void to_json(nlohmann::json& json, const FieldRecord& record) {
  json = nlohmann::json{{"zeta", 1}, {"text", record.text}, {"alpha", {{"y", 2}, {"b", 3}}}, {"Upper", true}};
}

// A record computing its members, without extra headers.
struct ComputedRecord {
  std::string id;
  URL endpoint() const { return URL("https://api.openai.com").appendingPath("/v1/responses/" + id + "/cancel"); }
  Authorization authorization() const { return Authorization::pat(Bundle("t", "o")); }
};
// The explicit empty object matters: a json value left at its default is null and would be sent as
// "null" where the test expects "{}".
void to_json(nlohmann::json& json, const ComputedRecord&) { json = nlohmann::json::object(); }

// Has an endpoint and a credential but no to_json, which alone keeps it from being an AnyRequest.
struct NotEncodable {
  URL endpoint{"https://h"};
  Authorization authorization = Authorization::apiKey("k");
};

}  // namespace protocol_test_records

namespace {

using namespace protocol_test_records;
using Fields = std::vector<HTTPHeaders::Field>;

static_assert(AnyRequest<FieldRecord>);
static_assert(OpenAIRequest<FieldRecord>);
static_assert(AnyRequest<ComputedRecord>);
// A record can thus be sent without meeting the stricter concept, as
// makeHTTPRequest(ComputedRecord{...}) does below.
static_assert(!OpenAIRequest<ComputedRecord>);  // neither equatable nor hashable
static_assert(!AnyRequest<NotEncodable>);
static_assert(!AnyRequest<int>);

TEST(MakeHTTPRequest, PostsTheRecordWithCredentialThenContentTypeAndSortedKeys) {
  const auto request = makeHTTPRequest(FieldRecord{});
  EXPECT_EQ(request.url.string(), "https://api.openai.com/v1/things");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.timeout, std::chrono::seconds(60));
  EXPECT_EQ(request.headers.fields(), (Fields{{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(std::string(request.body.begin(), request.body.end()),
            "{\"Upper\":true,\"alpha\":{\"b\":3,\"y\":2},\"text\":\"é\",\"zeta\":1}");

  const auto computed = makeHTTPRequest(ComputedRecord{"resp_1"});
  EXPECT_EQ(computed.url.string(), "https://api.openai.com/v1/responses/resp_1/cancel");
  // A private access token yields two fields, and both come before the content type.
  EXPECT_EQ(computed.headers.fields(), (Fields{{"Authorization", "PrivateToken token=\"t\""},
                                               {"Openai-Organization", "o"},
                                               {"Content-Type", "application/json"}}));
  EXPECT_EQ(std::string(computed.body.begin(), computed.body.end()), "{}");
}

TEST(MakeHTTPRequest, AdditionalHeadersReplaceSameNamedOnesAndOthersGoLast) {
  FieldRecord record;
  // Header names match without regard to case: "content-type" replaces the value in place, keeping
  // the position and spelling of the existing "Content-Type", while "X-Extra" has no match and is
  // appended.
  record.additionalHeaders = std::map<std::string, std::string>{{"content-type", "text/plain"}, {"X-Extra", "1"}};
  const auto request = makeHTTPRequest(record);
  EXPECT_EQ(request.headers.fields(),
            (Fields{{"Authorization", "Bearer k"}, {"Content-Type", "text/plain"}, {"X-Extra", "1"}}));
}

TEST(MakeHTTPRequest, EncodingAndHeaderErrorsComeOutUnchanged) {
  FieldRecord badText;
  // The byte 0xFF cannot occur in UTF-8, so serializing the body throws.
  badText.text = "\xff";
  EXPECT_THROW(makeHTTPRequest(badText), nlohmann::json::type_error);

  FieldRecord badHeader;
  badHeader.additionalHeaders = std::map<std::string, std::string>{{"X-Extra", "a\r\nb: c"}};
  EXPECT_THROW(makeHTTPRequest(badHeader), InvalidHeaderError);
}

}  // namespace
}  // namespace velmora::LLM
