/*
 * Tests the image generation call from its option types up to the HTTP exchange. The first groups
 * need no server: they check how sizes, qualities and backgrounds are written, how requests
 * compare and hash, how token usage is priced and how reply bodies decode. The fixture at the end
 * puts a local server in place of the API and sends one shared request, or a copy with another
 * credential. Its tests look both at what the server received and at the response or exception the
 * caller got, so a reply has to be registered before the call that is to receive it.
 */
#include "velmora/rest/generations.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "testing/error_replies.hpp"
#include "testing/local_server.hpp"
#include "testing/reference_files.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "testing/spoilt_integers.hpp"
#include "velmora/openai/openai_error.hpp"
#include "velmora/support/url_error.hpp"

namespace velmora::LLM {
namespace {

using Size = OpenAI::Generations::Request::Size;
using Quality = OpenAI::Generations::Request::Quality;
using Background = OpenAI::Generations::Request::Background;
using Request = OpenAI::Generations::Request;
using Response = OpenAI::Generations::Response;
using Usage = Response::Usage;

static_assert(OpenAIRequest<Request>);

const auto key = Authorization::apiKey("sk-test");

// Both steps throw on bad input: parse() for text that is no JSON, get() for JSON of the wrong
// shape. The failure tests rely on either exception reaching them unchanged.
Response decode(const std::string& body) { return nlohmann::json::parse(body).get<Response>(); }

// The keys stand in alphabetical order and without spaces because nlohmann::json sorts object keys
// and dump() writes compactly, which lets the encoding test compare plain strings. The counts add
// up: 3 image and 8 text tokens make 11, and 11 + 6240 make 6251.
const std::string usageJSON =
    R"({"input_tokens":11,"input_tokens_details":{"image_tokens":3,"text_tokens":8},)"
    R"("output_tokens":6240,"total_tokens":6251})";

TEST(GenerationsOptions, SizesEncodeAsTheirWireStrings) {
  struct Case {
    Size size;
    const char* expected;
  };
  // A custom width is written as the shortest text that reads back as the same double, and a whole
  // number keeps a ".0". Very small and very large widths switch to an exponent: 0.0001 and 1e15
  // are still written out, 0.00001 and 1e16 are not. Negative zero keeps its sign.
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
    // The JSON value is a string even for a custom width, so 512 is sent as "512.0" in quotes.
    // That is also why infinity can be encoded at all, since JSON has no number for it.
    EXPECT_EQ(nlohmann::json(c.size).dump(), std::string("\"") + c.expected + "\"");
  }
}

TEST(GenerationsOptions, SizesCompareByCaseAndWidthAndHashByWireString) {
  EXPECT_EQ(Size::custom(512), Size::custom(512.0));
  EXPECT_NE(Size::custom(512), Size::custom(512.5));
  EXPECT_NE(Size::square(), Size::auto_());
  EXPECT_EQ(Size::custom(640).custom(), 640);
  // Only a size made by custom() has a width to read; asking a named size for one throws instead
  // of returning a default.
  EXPECT_THROW(Size::square().custom(), std::bad_variant_access);
  EXPECT_EQ(Size::custom(512).hashValue(), std::hash<std::string>{}("512.0"));
  // The two squares collapse into one entry, leaving square, 1.0 and 2.0. This needs equality and
  // hash to agree on what counts as the same size.
  const std::unordered_set<Size> sizes{Size::square(), Size::square(), Size::custom(1), Size::custom(2)};
  EXPECT_EQ(sizes.size(), 3u);
}

TEST(GenerationsOptions, QualityAndBackgroundUseTheirRawStrings) {
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping:
  // the commas inside std::array{...} would otherwise split the macro's arguments. The order of
  // the cases is part of the check.
  EXPECT_EQ((allCases<Quality>()), (std::array{Quality::low, Quality::medium, Quality::high, Quality::auto_}));
  EXPECT_EQ(nlohmann::json(Quality::auto_).dump(), R"("auto")");
  EXPECT_EQ(nlohmann::json(Background::transparent).dump(), R"("transparent")");
  EXPECT_EQ(rawValue(Background::opaque), "opaque");
  EXPECT_EQ(fromRawValue<Quality>("medium"), Quality::medium);
  EXPECT_EQ(fromRawValue<Background>("auto"), Background::auto_);
  // Matching is exact, including upper and lower case, and an unknown string gives nullopt instead
  // of a fallback case.
  EXPECT_EQ(fromRawValue<Quality>("Auto"), std::nullopt);
  EXPECT_EQ(fromRawValue<Background>("none"), std::nullopt);
}

TEST(GenerationsRequest, EncodesItsFiveKeysSortedAndTheBackgroundOnlyWhenTransparent) {
  // The last argument asks for a transparent background. When it is false the key is left out
  // altogether; neither "opaque" nor "auto" is written in its place.
  EXPECT_EQ(nlohmann::json(Request(key, "A red fox", "gpt-image-1", Size::portrait(), Quality::high, false)).dump(),
            R"({"model":"gpt-image-1","prompt":"A red fox","quality":"high","size":"1024x1536"})");
  EXPECT_EQ(nlohmann::json(Request(key, "", "any-model", Size::custom(512), Quality::auto_, true)).dump(),
            R"({"background":"transparent","model":"any-model","prompt":"","quality":"auto","size":"512.0"})");

  // Model and prompt are single letters so that "tok" can turn up in the body only if the
  // credential leaks into it.
  const Request request(Authorization::pat({"tok", "org"}), "p", "m", Size::landscape(), Quality::low, true);
  EXPECT_EQ(request.background, Background::transparent);
  EXPECT_EQ(request.authorization, Authorization::pat({"tok", "org"}));
  // The credential never goes into the body.
  EXPECT_EQ(nlohmann::json(request).dump().find("tok"), std::string::npos);
}

TEST(GenerationsRequest, IsTheSameRequestForTheSameModelPromptAndSizeWireString) {
  const Request base(key, "A red fox", "gpt-image-1", Size::square(), Quality::low, false);
  // Credential, quality and transparency all differ from the base, yet neither equality nor the
  // hash looks at them. A set or map keyed by Request would therefore keep just one of the two.
  const Request sameButOptions(Authorization::apiKey("other"), "A red fox", "gpt-image-1", Size::square(),
                               Quality::high, true);
  EXPECT_EQ(base, sameButOptions);
  EXPECT_EQ(base.hashValue(), sameButOptions.hashValue());
  EXPECT_EQ(std::hash<Request>{}(base), base.hashValue());

  // One part changes per entry: a trailing space in the prompt, the model, then the size twice.
  // Size::custom(1024) differs from the square because its wire string is "1024.0" and not
  // "1024x1024".
  const Request others[]{
      Request(key, "A red fox ", "gpt-image-1", Size::square(), Quality::low, false),
      Request(key, "A red fox", "gpt-image-1-mini", Size::square(), Quality::low, false),
      Request(key, "A red fox", "gpt-image-1", Size::auto_(), Quality::low, false),
      Request(key, "A red fox", "gpt-image-1", Size::custom(1024), Quality::low, false),
  };
  for (const auto& other : others) {
    SCOPED_TRACE(nlohmann::json(other).dump());
    EXPECT_NE(base, other);
    // Equal hashes would be legal for unequal requests; this holds for the fixed values listed
    // here and is no general promise of the hash.
    EXPECT_NE(base.hashValue(), other.hashValue());
  }
  // Model and prompt are fed separately: moving text from one to the other makes another request.
  EXPECT_NE(Request(key, "ab", "c", Size::square(), Quality::low, false).hashValue(),
            Request(key, "a", "bc", Size::square(), Quality::low, false).hashValue());
}

TEST(GenerationsUsage, CostStringPricesImageTextAndOutputTokens) {
  struct Case {
    std::int64_t imageTokens, textTokens, outputTokens;
    const char* expected;
  };
  // The expected strings follow from 10 dollars per million image tokens, 5 per million text
  // tokens and 40 per million output tokens. In the last case 200,000 image tokens cost $2,
  // 200,000 text tokens $1 and 50,000 output tokens $2, together $5.00. Rounding to cents happens
  // once, on the sum.
  const Case cases[]{
      {1'000'000, 0, 0, "$10.00"},
      {0, 0, 25'000, "$1.00"},
      {0, 0, 0, "$0.00"},
      {0, 100, 0, "$0.00"},     // $0.0005
      {0, 1'000, 0, "$0.01"},   // $0.005 rounds up
      {0, 11, 6'240, "$0.25"},  // the recorded gpt-image-1 call: $0.249655
      {200'000, 200'000, 50'000, "$5.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Usage usage;
    usage.input_tokens = 999'999;  // input and total counts take no part
    usage.total_tokens = 999'999;
    // The details are filled by position, image tokens first. Swapping the two would still
    // compile, but the first case would then cost $5.00 instead of $10.00.
    usage.input_tokens_details = {c.imageTokens, c.textTokens};
    usage.output_tokens = c.outputTokens;
    EXPECT_EQ(usage.costString(), c.expected);
  }
}

TEST(GenerationsResponse, DecodesTheRecordedGptImage1Reply) {
  const auto response = decode(testing::readReferenceFile("recorded-streams/images-generations-gpt-image-1.json"));
  EXPECT_EQ(response.created, 1781048029);
  // ASSERT and not EXPECT, because the next lines index into the list and must not run if it is
  // empty.
  ASSERT_EQ(response.data.size(), 1u);
  // The recorder's 1x1 PNG.
  const Bytes& png = response.data[0].b64_json;
  ASSERT_EQ(png.size(), 68u);
  // The field keeps the name of its JSON key but holds the decoded bytes, so a PNG signature can
  // be read from it directly.
  EXPECT_EQ((Bytes(png.begin(), png.begin() + 4)), (Bytes{0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(response.usage.input_tokens, 11);
  EXPECT_EQ(response.usage.input_tokens_details, (Usage::Details{0, 11}));
  EXPECT_EQ(response.usage.output_tokens, 6240);
  EXPECT_EQ(response.usage.total_tokens, 6251);
}

TEST(GenerationsResponse, DecodesImagesAndAnEmptyDataList) {
  // "aGk=" is base64 for the two bytes "hi". An empty string is valid base64 too and gives an
  // image of zero bytes, not an error and not a skipped entry.
  const auto response =
      decode(R"({"created":1,"data":[{"b64_json":"aGk="},{"b64_json":""}],"usage":)" + usageJSON + "}");
  EXPECT_EQ(response.data, (std::vector<Response::ImageData>{{Bytes{'h', 'i'}}, {Bytes{}}}));
  EXPECT_EQ(response.usage.input_tokens_details, (Usage::Details{3, 8}));

  EXPECT_TRUE(decode(R"({"created":1,"data":[],"usage":)" + usageJSON + "}").data.empty());
}

TEST(GenerationsResponse, FailsAsAWholeOnAMissingKeyAWrongTypeOrBadBase64) {
  // Fills in a valid "created", so that a failing case can only be due to the data or the usage
  // passed in.
  const auto body = [](const std::string& data, const std::string& usage) {
    return R"({"created":1,"data":)" + data + R"(,"usage":)" + usage + "}";
  };
  const std::string image = R"([{"b64_json":"aGk="}])";
  // Each entry breaks one thing, from missing keys to an array at the top level. For the leftover
  // bits: "aGk=" and "aGl=" carry the same two bytes, but the third character of "aGl=" ends in
  // the bits 01 where the padding requires 00, so a strict decoder has to refuse it.
  const std::string cases[]{
      R"({"data":[],"usage":)" + usageJSON + "}",
      R"({"created":1,"usage":)" + usageJSON + "}",
      R"({"created":1,"data":[]})",
      R"({"created":"1","data":[],"usage":)" + usageJSON + "}",
      body(R"([{}])", usageJSON),
      body(R"([{"b64_json":null}])", usageJSON),
      body(R"([{"b64_json":"aGk"}])", usageJSON),    // padding missing
      body(R"([{"b64_json":"aG k="}])", usageJSON),  // whitespace
      body(R"([{"b64_json":"aGl="}])", usageJSON),   // bits left over by the padding
      body(R"([{"b64_json":"a-_k"}])", usageJSON),   // URL-safe alphabet
      body(image, R"({"input_tokens":1,"output_tokens":1,"total_tokens":2})"),
      body(image, R"({"input_tokens":1,"input_tokens_details":{"image_tokens":1},"output_tokens":1,"total_tokens":2})"),
      body(image, R"({"input_tokens":1,"input_tokens_details":{"image_tokens":1,"text_tokens":0},"total_tokens":2})"),
      body(image, R"({"input_tokens":1,"input_tokens_details":{"image_tokens":1,"text_tokens":0},"output_tokens":1})"),
      "[]",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    // This is the base class of the library's parse, type and missing-key errors, so the test does
    // not depend on which of them a case raises. Bad base64 has to be reported through it as well.
    EXPECT_THROW(decode(c), nlohmann::json::exception);
  }
}

TEST(GenerationsResponse, EveryCountMustBeASigned64BitInteger) {
  const auto valid = nlohmann::json::parse(R"({"created":1,"data":[],"usage":)" + usageJSON + "}");
  // The JSON pointers are a list kept by hand: a new integer field in the response is covered only
  // once its path is added here. The name in each pair says in the trace which field was spoilt
  // and how.
  for (const auto& [name, body] : testing::withEachIntegerSpoilt(
           valid, {"/created", "/usage/input_tokens", "/usage/input_tokens_details/image_tokens",
                   "/usage/input_tokens_details/text_tokens", "/usage/output_tokens", "/usage/total_tokens"})) {
    SCOPED_TRACE(name);
    EXPECT_THROW(body.get<Response>(), nlohmann::json::exception);
  }
}

TEST(GenerationsUsage, EncodesBackWithTheSameKeys) {
  const auto usage = nlohmann::json::parse(usageJSON).get<Usage>();
  EXPECT_EQ(nlohmann::json(usage).dump(), usageJSON);
}

// Sends requests to a local server through the base URL setting. The order of the members matters:
// baseURL is initialised from the running server, and as members are destroyed in reverse, it goes
// before the server does. The shared request is const, so a test that needs another credential
// works on a copy.
class SubmitImageGeneration : public ::testing::Test {
 protected:
  static constexpr const char* path = "/v1/images/generations";
  testing::LocalServer server;
  testing::ScopedOpenAIBaseURL baseURL{server.baseURL()};
  // Transparency is switched on so that the body carries all five keys.
  const Request request{key, "An isolated stop sign.", "gpt-image-1", Size::square(), Quality::medium, true};
};

TEST_F(SubmitImageGeneration, PostsTheBodyWithTheRecordsCredentialAndDecodesTheReply) {
  const auto recorded = testing::readReferenceFile("recorded-streams/images-generations-gpt-image-1.json");
  server.on("POST", path, testing::Reply::json(200, recorded));

  // The reply is compared with what decode() makes of the same bytes, so this test is about the
  // transport; the decoded values themselves are checked further up.
  const auto response = OpenAI::Generations::submitImageGeneration(request);
  EXPECT_EQ(response, decode(recorded));
  EXPECT_EQ(request.endpoint().string(), server.url(path));

  const auto received = server.requests();
  // Exactly one request must arrive, which also rules out a silent retry or a preliminary call.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(received[0].header("Content-Type"), "application/json");
  EXPECT_EQ(received[0].body,
            R"({"background":"transparent","model":"gpt-image-1","prompt":"An isolated stop sign.",)"
            R"("quality":"medium","size":"1024x1024"})");
}

TEST_F(SubmitImageGeneration, SendsPrivateAccessTokenHeaders) {
  // An empty image list is enough for a valid reply here, as only the request headers are
  // examined.
  server.on("POST", path, testing::Reply::json(200, R"({"created":1,"data":[],"usage":)" + usageJSON + "}"));
  auto withToken = request;
  withToken.authorization = Authorization::pat({"tok", "org-1"});
  OpenAI::Generations::submitImageGeneration(withToken);
  const auto received = server.requests().at(0);
  EXPECT_EQ(received.header("Authorization"), R"(PrivateToken token="tok")");
  EXPECT_EQ(received.header("Openai-Organization"), "org-1");
}

// The error kind stays badServerResponse whatever the body says; the status and the server's message
// tell the host what happened.
TEST_F(SubmitImageGeneration, AnyStatusButOKIsABadServerResponseWithTheStatusAndTheServersMessage) {
  const std::string valid = R"({"created":1,"data":[],"usage":)" + usageJSON + "}";
  std::vector<testing::ErrorReply> cases = testing::errorReplies();
  cases.push_back({"rate limit", 429, R"({"error":{"message":"slow down","code":"rate_limit_exceeded"}})",
                   "rate_limit_exceeded", "slow down"});
  // A body that would decode is still refused under 201: success means status 200 and nothing else
  // in the 2xx range. The 204 case shows that an empty body simply leaves the message unset.
  cases.push_back({"a valid body with 201", 201, valid, std::nullopt, std::nullopt});
  cases.push_back({"no content", 204, "", std::nullopt, std::nullopt});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Registering the same method and path again has to replace the previous reply, since every
    // round expects its own status.
    server.on("POST", path, testing::Reply::json(c.status, c.body));
    try {
      OpenAI::Generations::submitImageGeneration(request);
      // Reached only if the call returns. Without it a call that wrongly succeeds would pass
      // unnoticed, because the checks sit in the catch block.
      ADD_FAILURE() << "no error";
    } catch (const URLError& error) {
      // The server's error code takes no part in the expected error; only status and message do.
      EXPECT_EQ(error, URLError::rejectedReply(c.status, c.message));
      EXPECT_EQ(error.code(), URLError::Code::badServerResponse);
      EXPECT_EQ(error.httpStatus(), c.status);
    }
  }
}

TEST_F(SubmitImageGeneration, AnErrorObjectWithStatusOKFailsAsABodyThatIsNoResponse) {
  // With status 200 the body is decoded directly as a response, so an error object shows up as a
  // missing key and its message does not reach the caller.
  server.on("POST", path, testing::Reply::json(200, R"({"error":{"message":"m","code":"c"}})"));
  EXPECT_THROW(OpenAI::Generations::submitImageGeneration(request), nlohmann::json::out_of_range);
  server.on("POST", path, testing::Reply::json(200, "not json"));
  EXPECT_THROW(OpenAI::Generations::submitImageGeneration(request), nlohmann::json::parse_error);
}

TEST_F(SubmitImageGeneration, ATransportFailureIsThrownAsItComes) {
  // The connection closes in the middle of the JSON, so the transfer itself fails before there is
  // a complete body to decode.
  server.on("POST", path, testing::Reply(200).chunk(R"({"created":1,)").closeConnection());
  try {
    OpenAI::Generations::submitImageGeneration(request);
    ADD_FAILURE() << "no error";
  } catch (const URLError& error) {
    // Only the one code reserved for a reply with a refused status is excluded; which transport
    // error is reported is left open.
    EXPECT_NE(error.code(), URLError::Code::badServerResponse);
  }
}

TEST_F(SubmitImageGeneration, TheRelaySwitchKeepsPrivateAccessTokenCallsOffTheProxy) {
  testing::LocalServer proxy;
  server.on("POST", path, testing::Reply::json(200, R"({"created":1,"data":[],"usage":)" + usageJSON + "}"));
  // A client that goes through an HTTP proxy puts the full URL in its request line, so the proxy's
  // reply is registered under server.url(path), not the bare path. The differing "created" values,
  // 1 and 2, reveal who answered.
  proxy.on("POST", server.url(path), testing::Reply::json(200, R"({"created":2,"data":[],"usage":)" + usageJSON + "}"));
  const testing::ScopedEnv httpProxy("http_proxy", proxy.baseURL());
  // Both spellings are cleared, because a no_proxy entry on the test machine could exempt the
  // local server and make the proxied calls go direct.
  const testing::ScopedEnv noProxy("no_proxy", std::nullopt);
  const testing::ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
  auto withToken = request;
  withToken.authorization = Authorization::pat({"tok", "org"});

  const testing::ScopedRelaySwitch relay(true);
  EXPECT_EQ(OpenAI::Generations::submitImageGeneration(withToken).created, 1);  // direct
  EXPECT_EQ(OpenAI::Generations::submitImageGeneration(request).created, 2);    // an API key goes by the proxy
  // The flag takes effect on the next call: the same token request that went direct above now uses
  // the proxy.
  OpenAI::disableOrvinRelay = false;
  EXPECT_EQ(OpenAI::Generations::submitImageGeneration(withToken).created, 2);
}

}  // namespace
}  // namespace velmora::LLM
