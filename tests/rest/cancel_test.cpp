/*
 * Checks the cancel request, whose only variable part is a response identifier placed in the URL
 * path while the body stays an empty object. The identifier must end up as exactly one path
 * segment, so the tests cover its escaping, the values that are refused, and what the server
 * receives through OpenAI::submit. The fixture points the library's base URL at a local server,
 * which the endpoints are then built from.
 */
#include "velmora/rest/cancel.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/counting_provider.hpp"
#include "testing/local_server.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "velmora/openai/openai_transport.hpp"
#include "velmora/support/url_error.hpp"

namespace velmora::LLM {
namespace {

using Request = OpenAI::Cancel::Request;

static_assert(OpenAIRequest<Request>);

const auto key = Authorization::apiKey("sk-test");

// Never asked for anything: the record carries its credential.
using SilentProvider = testing::CountingProvider;

class CancelRequest : public ::testing::Test {
 protected:
  // Must be declared before baseURL, which is initialized from it. Members are destroyed in
  // reverse order, so the override also ends before the server does.
  testing::LocalServer server;
  testing::ScopedOpenAIBaseURL baseURL{server.baseURL()};
};

TEST_F(CancelRequest, EncodesAnEmptyObjectWhateverItsIdentifier) {
  // Encoding never builds the endpoint, so even the empty identifier, which endpoint() refuses,
  // encodes without an error.
  for (const char* id : {"resp_1", "", "a/b", "{\"x\":1}"}) {
    EXPECT_EQ(nlohmann::json(Request{id, key}).dump(), "{}");
  }
}

TEST_F(CancelRequest, PutsTheIdentifierIntoExactlyOnePathSegment) {
  struct Case {
    std::string id;
    std::string segment;
  };
  // Letters, digits and "-", ".", "_", "~" stay as they are; other bytes become "%" and two
  // lowercase hex digits. A percent sign is escaped too, so "%2F" turns into "%252F" and is not
  // taken for a slash. The row with a NUL passes its length, since the literal would otherwise end
  // at "a".
  const Case cases[]{
      {"resp_677efb5139a88190b512bc3fef8e535d", "resp_677efb5139a88190b512bc3fef8e535d"},
      {"ABC_xyz_019", "ABC_xyz_019"},
      {"a-b.c~d", "a-b.c~d"},
      {"...", "..."},
      {"a/b", "a%2fb"},
      {"../../v1/files", "..%2f..%2fv1%2ffiles"},
      {"x?stream=true#f", "x%3fstream%3dtrue%23f"},
      {"%2F", "%252F"},
      {"a b+c", "a%20b%2bc"},
      {"\\", "%5c"},
      {"\xC3\xA9", "%c3%a9"},
      {std::string("a\0b", 3), "a%00b"},
      {"line\r\nX-Injected: 1", "line%0d%0aX-Injected%3a%201"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment);
    const Request request{c.id, key};
    const std::string path = "/v1/responses/" + c.segment + "/cancel";
    EXPECT_EQ(request.endpoint().string(), server.url(path));
  }
}

TEST_F(CancelRequest, RefusesAnIdentifierThatWouldNameAnotherPathBeforeSending) {
  // Escaping cannot help here, as dots are left alone: "/v1/responses/../cancel" resolves to
  // "/v1/cancel", and an empty identifier leaves an empty segment.
  for (const char* id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    const Request request{id, key};
    EXPECT_THROW(request.endpoint(), std::invalid_argument);
    SilentProvider provider;
    EXPECT_THROW(OpenAI::submit<nlohmann::json>(request, provider), std::invalid_argument);
    EXPECT_EQ(provider.authorizationRequests(), 0);
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(CancelRequest, TheTransportPostsItToTheEscapedPath) {
  server.on("POST", "/v1/responses/resp_1/cancel", testing::Reply::json(200, R"({"status":"cancelled"})"));
  SilentProvider provider;
  EXPECT_EQ(OpenAI::submit<nlohmann::json>(Request{"resp_1", key}, provider).at("status"), "cancelled");
  EXPECT_THROW(OpenAI::submit<nlohmann::json>(Request{"../x", key}, provider), URLError);  // 404
  EXPECT_EQ(provider.authorizationRequests(), 0);

  const auto received = server.requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].target, "/v1/responses/resp_1/cancel");
  EXPECT_EQ(received[0].body, "{}");
  EXPECT_EQ(received[0].header("Content-Type"), "application/json");
  // The target is the path as sent, with its escape intact, while path is the decoded form. The
  // unanswered request is logged too, hence the two entries.
  EXPECT_EQ(received[1].target, "/v1/responses/..%2fx/cancel");
  EXPECT_EQ(received[1].path, "/v1/responses/../x/cancel");
}

TEST_F(CancelRequest, ComparesAndHashesByIdentifierAndCredential) {
  const Request base{"resp_1", key};
  EXPECT_EQ(base, (Request{"resp_1", key}));
  EXPECT_EQ(base.hashValue(), (Request{"resp_1", key}).hashValue());
  EXPECT_NE(base, (Request{"resp_2", key}));
  // Hashing in general allows collisions. These pairs must differ because equal values would mean
  // that the identifier, or below the credential, is left out of the hash.
  EXPECT_NE(base.hashValue(), (Request{"resp_2", key}).hashValue());
  EXPECT_NE(base, (Request{"resp_1", Authorization::apiKey("other")}));
  EXPECT_NE(base.hashValue(), (Request{"resp_1", Authorization::apiKey("other")}).hashValue());
}

}  // namespace
}  // namespace velmora::LLM
