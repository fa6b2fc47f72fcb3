/*
 * Pins down how an Authorization, holding either an API key with optional organization and project
 * or a token bundle, is written as JSON, compared, hashed and turned into request headers. The
 * header tests share one path: blankRequest() supplies a request, applyHeaders() changes it, and
 * the resulting field list is compared as a whole, so an extra, missing or reordered header fails.
 * Refusals are checked through the InvalidHeaderError they throw and through the request's
 * headers, which must be as they were before the call. Each test builds its own credentials and
 * requests, so the tests can run in any order.
 */
#include "velmora/auth/authorization.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "velmora/support/http_request.hpp"

namespace velmora::LLM {
namespace {

using Bundle = Authorization::PrivateAccessTokenBundle;

// The expected text is in key order, not argument order, because nlohmann::json sorts object keys:
// Bundle("T", "O") takes the token first, yet "organization" is written before "token".
TEST(Authorization, EncodesEachCaseWithItsPayloadUnderUnderscoreZero) {
  EXPECT_EQ(nlohmann::json(Authorization::apiKey("K")).dump(), R"({"apiKey":{"_0":"K"}})");
  EXPECT_EQ(nlohmann::json(Authorization::pat(Bundle("T", "O"))).dump(),
            R"({"pat":{"_0":{"organization":"O","token":"T"}}})");
  EXPECT_EQ(nlohmann::json(Authorization::apiKey("K", {.organization = "O", .project = "P"})).dump(),
            R"({"apiKey":{"_0":"K","organization":"O","project":"P"}})");
  // An empty project is still written while the unset organization is left out, so empty and
  // absent stay distinguishable in the JSON.
  EXPECT_EQ(nlohmann::json(Authorization::apiKey("K", {.project = ""})).dump(), R"({"apiKey":{"_0":"K","project":""}})");
}

TEST(Authorization, KeysWithAnotherOrganizationOrProjectAreOtherCredentials) {
  // The entries differ in one respect at a time: "o" as organization or as project, and an empty
  // organization against none.
  const std::vector<Authorization> credentials{
      Authorization::apiKey("k"), Authorization::apiKey("k", {.organization = "o"}),
      Authorization::apiKey("k", {.project = "o"}), Authorization::apiKey("k", {.organization = "o", .project = "p"}),
      Authorization::apiKey("k", {.organization = ""})};
  for (std::size_t i = 0; i < credentials.size(); ++i) {
    // Every pair is compared in both orders, and each entry with itself, so an asymmetric
    // comparison fails too. The indices are printed without a gap: "13" means entries 1 and 3.
    for (std::size_t j = 0; j < credentials.size(); ++j) EXPECT_EQ(credentials[i] == credentials[j], i == j) << i << j;
    EXPECT_EQ(credentials[i].apiKey(), "k");
  }
  EXPECT_EQ(Authorization::apiKey("k", {}), Authorization::apiKey("k"));
  EXPECT_EQ(Authorization::apiKey("k", {.project = "p"}).hashValue(), Authorization::apiKey("k", {.project = "p"}).hashValue());
  // The same text in different fields must hash differently, so the hash has to take account of
  // which field holds it.
  EXPECT_NE(Authorization::apiKey("k", {.organization = "p"}).hashValue(), Authorization::apiKey("k", {.project = "p"}).hashValue());
  EXPECT_THROW((void)Authorization::pat(Bundle("t", "o")).apiKeyScope(), std::bad_variant_access);
}

TEST(Authorization, BundlesCompareTokenAndOrganization) {
  EXPECT_EQ(Bundle("t", "o"), Bundle("t", "o"));
  EXPECT_NE(Bundle("t", "o"), Bundle("t", "p"));
  EXPECT_NE(Bundle("t", "o"), Bundle("u", "o"));
  EXPECT_EQ(Bundle("t", "o").hashValue(), Bundle("t", "o").hashValue());
  // The kind of credential counts as well: the same text as a key and as a token with an empty
  // organization is not equal.
  EXPECT_NE(Authorization::apiKey("t"), Authorization::pat(Bundle("t", "")));
}

TEST(Authorization, ListsAllErrorCasesInOrder) {
  using Kind = Authorization::AuthorizationError::Kind;
  // Order and number both count, so a kind added, removed or moved in what allCases() returns
  // needs the same change here.
  const std::array expected{Kind::unexpected,          Kind::rateLimited,          Kind::invalidAccount,
                            Kind::networkOrServerFailure, Kind::unableToGetCostQuota, Kind::unableToGetAPIKey};
  EXPECT_EQ(allCases<Kind>(), expected);
}

using Fields = std::vector<HTTPHeaders::Field>;

HTTPRequest blankRequest() { return HTTPRequest(URL("https://api.openai.com/v1/responses")); }

TEST(Authorization, TurnsIntoExactHeadersInOrder) {
  struct Case {
    const char* name;
    Authorization credential;
    Fields headers;
  };
  // The organization header is spelled differently for the two kinds: "OpenAI-Organization" with a
  // key, "Openai-Organization" with a token. An empty organization in a bundle still yields a
  // header with an empty value, whereas a key without one yields no such header.
  const std::vector<Case> cases{
      {"key", Authorization::apiKey("sk-1"), {{"Authorization", "Bearer sk-1"}}},
      {"empty key", Authorization::apiKey(""), {{"Authorization", "Bearer "}}},
      {"key with organization and project", Authorization::apiKey("sk-1", {.organization = "org-1", .project = "proj_1"}),
       {{"Authorization", "Bearer sk-1"}, {"OpenAI-Organization", "org-1"}, {"OpenAI-Project", "proj_1"}}},
      {"key with project", Authorization::apiKey("sk-1", {.project = "proj_1"}),
       {{"Authorization", "Bearer sk-1"}, {"OpenAI-Project", "proj_1"}}},
      {"token", Authorization::pat(Bundle("t", "org-1")),
       {{"Authorization", "PrivateToken token=\"t\""}, {"Openai-Organization", "org-1"}}},
      {"token with a quote, empty organization", Authorization::pat(Bundle("a\"b", "")),
       {{"Authorization", "PrivateToken token=\"a\"b\""}, {"Openai-Organization", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = blankRequest();
    c.credential.applyHeaders(request);
    EXPECT_EQ(request.headers.fields(), c.headers);
  }
}

TEST(Authorization, ReplacesEarlierHeadersOfTheSameName) {
  auto request = blankRequest();
  request.headers.set("authorization", "old");
  request.headers.set("X-Other", "kept");
  Authorization::pat(Bundle("t", "o")).applyHeaders(request);
  Authorization::apiKey("k").applyHeaders(request);
  // Replacing keeps the first field's position and its lower-case spelling; only the value
  // changes, from "old" to the token's and then to "Bearer k". The organization set by the token
  // stays, because a key without an organization leaves that header alone.
  EXPECT_EQ(request.headers.fields(),
            (Fields{{"authorization", "Bearer k"}, {"X-Other", "kept"}, {"Openai-Organization", "o"}}));
}

// A line break or NUL in a credential would let it add header lines of its own: refused, request untouched.
TEST(Authorization, RefusesCredentialsThatWouldAddHeaderLines) {
  struct Case {
    const char* name;
    Authorization credential;
    const char* header;
  };
  // The strings with a NUL are given an explicit length, since construction from a plain literal
  // would stop at the NUL and test a harmless value.
  const std::vector<Case> cases{
      {"key with CRLF", Authorization::apiKey("sk\r\nX-Injected: 1"), "Authorization"},
      {"key with LF", Authorization::apiKey("sk\n"), "Authorization"},
      {"key with NUL", Authorization::apiKey(std::string("sk\0x", 4)), "Authorization"},
      {"token with CR", Authorization::pat(Bundle("t\r", "o")), "Authorization"},
      {"organization with LF", Authorization::pat(Bundle("t", "o\nX: y")), "Openai-Organization"},
      {"organization with NUL", Authorization::pat(Bundle("t", std::string("o\0", 2))), "Openai-Organization"},
      {"key's organization with LF", Authorization::apiKey("k", {.organization = "o\nX: y"}), "OpenAI-Organization"},
      {"key's project with CR", Authorization::apiKey("k", {.organization = "o", .project = "p\r"}), "OpenAI-Project"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = blankRequest();
    request.headers.set("Content-Type", "application/json");
    try {
      c.credential.applyHeaders(request);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidHeaderError& error) {
      EXPECT_EQ(error.kind(), InvalidHeaderError::Kind::invalidValue);
      EXPECT_EQ(error.headerName(), c.header);
    }
    // In the organization and project cases the Authorization value is acceptable by itself, so
    // this also shows that no earlier header is left behind when a later one is refused.
    EXPECT_EQ(request.headers.fields(), (Fields{{"Content-Type", "application/json"}}));
  }
}

}  // namespace
// A credential too long for a header line is refused before anything is sent, without its text.
TEST(Authorization, RefusesACredentialTooLongForAHeaderLine) {
  // 2^20 is 1048576 characters; the 7 of "Bearer " bring the value to the 1048583 bytes named in
  // the message below.
  const std::string key(std::size_t{1} << 20, 'k');
  auto request = blankRequest();
  try {
    Authorization::apiKey(key).applyHeaders(request);
    ADD_FAILURE() << "accepted";
  } catch (const InvalidHeaderError& error) {
    EXPECT_EQ(error.kind(), InvalidHeaderError::Kind::valueTooLong);
    EXPECT_EQ(error.headerName(), "Authorization");
    // With a key made of one repeated letter, any excerpt of three or more characters in the
    // message would be found.
    EXPECT_EQ(std::string(error.what()).find("kkk"), std::string::npos);
    // The length of the value ("Bearer " and the key), not the value.
    EXPECT_EQ(std::string(error.what()),
              "refused HTTP header \"Authorization\": its value of 1048583 bytes is longer than the 102400 bytes a "
              "header value may have (servers refuse far shorter fields)");
  }
  EXPECT_TRUE(request.headers.empty());
}

}  // namespace velmora::LLM
