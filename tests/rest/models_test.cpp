/*
 * Checks how a list of models is decoded and fetched. The first test feeds JSON text straight to
 * the response record; the fixture's tests call list against a local server, with a provider that
 * counts how often it is asked for a credential and can be told to refuse.
 */
#include "velmora/rest/models.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "testing/counting_provider.hpp"
#include "testing/local_server.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "velmora/support/url_error.hpp"

namespace velmora::LLM {
namespace {

using Response = OpenAI::Models::Response;
using Entry = Response::Entry;

// The shape OpenAI's API answers with (its published ListModelsResponse), and what a compatible server
// may leave out.
TEST(ModelsResponse, DecodesOpenAIsListAndTheSparserOnesOfCompatibleServers) {
  struct Case {
    const char* what;
    const char* body;
    Response expected;
  };
  // An entry needs just its id. Null counts as absent for created and owned_by, and unknown keys
  // such as "extra" are ignored.
  const Case cases[]{
      {"OpenAI's shape",
       R"({"object":"list","data":[{"id":"gpt-4.1-nano","object":"model","created":1744321025,"owned_by":"system"},)"
       R"({"id":"o1","object":"model","created":1734375816,"owned_by":"system","extra":[1]}]})",
       {{{"gpt-4.1-nano", 1744321025, "system"}, {"o1", 1734375816, "system"}}}},
      {"ids only", R"({"data":[{"id":"llama3"}]})", {{{"llama3", std::nullopt, std::nullopt}}}},
      {"nulls", R"({"data":[{"id":"m","created":null,"owned_by":null}]})", {{{"m", std::nullopt, std::nullopt}}}},
      {"empty", R"({"object":"list","data":[]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nlohmann::json::parse(c.body).get<Response>(), c.expected);
  }
  // A fractional created of 1.5 must fail and not be cut to 1, and a numeric id isn't turned into
  // text.
  for (const char* broken : {R"({"object":"list"})", R"({"data":[{"object":"model"}]})", R"({"data":[{"id":7}]})",
                             R"({"data":[{"id":"m","created":1.5}]})", R"({"data":{}})"}) {
    SCOPED_TRACE(broken);
    EXPECT_THROW(nlohmann::json::parse(broken).get<Response>(), nlohmann::json::exception);
  }
}

class ListModels : public ::testing::Test {
 protected:
  // Declared first because baseURL reads its address; members are destroyed in reverse order, so
  // the override ends before the server goes away.
  testing::LocalServer server;
  testing::ScopedOpenAIBaseURL baseURL{server.baseURL()};
  testing::CountingProvider provider{Authorization::apiKey("sk-models")};
};

TEST_F(ListModels, SendsOneGETWithTheCredentialAndDecodesTheList) {
  server.on("GET", "/v1/models", testing::Reply::json(200, R"({"object":"list","data":[{"id":"gpt-5-mini"}]})"));
  const auto response = OpenAI::Models::list(provider);
  EXPECT_EQ(response.data, (std::vector<Entry>{{"gpt-5-mini", std::nullopt, std::nullopt}}));
  EXPECT_EQ(provider.authorizationRequests(), 1);
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  // The fixture appends nothing to the server's base URL, and the request must still arrive under
  // /v1.
  EXPECT_EQ(received[0].target, "/v1/models");
  EXPECT_EQ(received[0].header("Authorization"), "Bearer sk-models");
  EXPECT_TRUE(received[0].body.empty());
}

TEST_F(ListModels, ARefusalCarriesItsStatusAndTheServersMessage) {
  server.on("GET", "/v1/models",
            testing::Reply::json(401, R"({"error":{"message":"Incorrect API key provided.","code":"invalid_api_key"}})"));
  try {
    OpenAI::Models::list(provider);
    FAIL() << "no error";
  } catch (const URLError& error) {
    // The HTTP status stays readable beside the general error code, and the text is taken from
    // error.message in the reply.
    EXPECT_EQ(error.code(), URLError::Code::badServerResponse);
    EXPECT_EQ(error.httpStatus(), 401);
    EXPECT_NE(std::string(error.what()).find("Incorrect API key provided."), std::string::npos) << error.what();
  }
}

TEST_F(ListModels, TheProvidersRefusalSendsNothing) {
  provider.refuseWith("no key here");
  // The provider's own exception type must come through unwrapped, and the count of 0 shows that
  // the credential is asked for before anything is sent.
  EXPECT_THROW(OpenAI::Models::list(provider), testing::HostError);
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace velmora::LLM
