/*
 * Checks how the address and the wire format of an OpenAI endpoint are chosen: a setting made in
 * code wins, then an environment variable, then a default. Both sources are process-wide state, so
 * the tests change them through scoped guards and the BaseURL fixture clears the in-code address
 * before and after each test. The address tests also switch the settings between calls, since a
 * kept endpoint must not outlive the setting it was built from. The wire format tests take the
 * endpoint as input, because the default depends on its host.
 */
#include "velmora/openai/base_url.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/scoped_env.hpp"
#include "testing/scoped_openai_settings.hpp"

namespace velmora::LLM {
namespace {

using testing::ScopedEnv;

// Clears the in-code setting around a test.
class BaseURL : public ::testing::Test {
 protected:
  void SetUp() override { setOpenAIBaseURL(std::nullopt); }
  void TearDown() override { setOpenAIBaseURL(std::nullopt); }
};

TEST_F(BaseURL, DefaultsToTheOpenAIAPI) {
  // Removes the variable for this test, so a value from the developer's shell cannot change the
  // default.
  const ScopedEnv unset("OPENAI_BASE_URL", std::nullopt);
  EXPECT_EQ(openAIEndpoint("/v1/responses").string(), "https://api.openai.com/v1/responses");
}

TEST_F(BaseURL, TakesTheEnvironmentWithOrWithoutItsVersion) {
  struct Case {
    const char* environment;
    const char* endpoint;
  };
  for (const auto& c : {Case{"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1/responses"},
                        Case{"http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080/v1/responses"},
                        Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/responses"},
                        Case{"http://127.0.0.1:8080/", "http://127.0.0.1:8080/v1/responses"},
                        Case{"https://gateway.example/openai/v1", "https://gateway.example/openai/v1/responses"},
                        Case{"https://v1.example/x", "https://v1.example/x/v1/responses"},
                        Case{"", "https://api.openai.com/v1/responses"}}) {
    SCOPED_TRACE(c.environment);
    const ScopedEnv environment("OPENAI_BASE_URL", c.environment);
    EXPECT_EQ(openAIEndpoint("/v1/responses").string(), c.endpoint);
  }
}

TEST_F(BaseURL, CodeOverridesTheEnvironment) {
  const ScopedEnv environment("OPENAI_BASE_URL", "http://127.0.0.1:1/v1");
  setOpenAIBaseURL(URL("http://127.0.0.1:2/v1"));
  EXPECT_EQ(openAIEndpoint("/v1/moderations").string(), "http://127.0.0.1:2/v1/moderations");
  // Clearing the in-code setting brings the environment back, from port 2 to port 1, so the
  // override must not have replaced it for good.
  setOpenAIBaseURL(std::nullopt);
  EXPECT_EQ(openAIEndpoint("/v1/moderations").string(), "http://127.0.0.1:1/v1/moderations");
}

// Endpoints are kept between calls: every answer must still follow the setting in force and the path.
TEST_F(BaseURL, EveryEndpointFollowsTheSettingInForceAndItsPath) {
  const ScopedEnv unset("OPENAI_BASE_URL", std::nullopt);
  std::vector<std::string> paths;
  // Twenty distinct paths plus the plain one give 21 endpoints per base, so an answer kept for one
  // path would show up if returned for another.
  for (int i = 0; i < 20; ++i) paths.push_back("/v1/responses/resp_" + std::to_string(i) + "/cancel");
  paths.push_back("/v1/responses");
  // The first base returns in third place, after another was in force, to catch answers left over
  // from the switch.
  for (const char* base : {"http://127.0.0.1:1/v1", "http://127.0.0.1:2", "http://127.0.0.1:1/v1"}) {
    SCOPED_TRACE(base);
    setOpenAIBaseURL(URL(base));
    const std::string expectedBase = std::string(base).ends_with("/v1") ? std::string(base, std::strlen(base) - 3) : base;
    // The second round asks for the same paths again, so repeated lookups are checked as well as
    // first ones.
    for (int round = 0; round < 2; ++round) {
      for (const auto& path : paths) EXPECT_EQ(openAIEndpoint(path).string(), expectedBase + path);
    }
    // The base itself is reported without the version and with a closing slash.
    EXPECT_EQ(openAIBaseURL().string(), expectedBase + "/");
  }
  // The environment read at each call, changing between calls.
  setOpenAIBaseURL(std::nullopt);
  for (const char* environment : {"http://127.0.0.1:3/v1", "http://127.0.0.1:4/v1"}) {
    const ScopedEnv set("OPENAI_BASE_URL", environment);
    EXPECT_EQ(openAIEndpoint("/v1/responses").string(), std::string(environment) + "/responses");
  }
  // The guards in the loop have ended, so the outer one applies again and the variable is unset.
  EXPECT_EQ(openAIEndpoint("/v1/responses").string(), "https://api.openai.com/v1/responses");
}

TEST_F(BaseURL, RefusesAnEnvironmentValueThatIsNoURL) {
  // Without a scheme this is no absolute URL. It must raise an error instead of quietly falling
  // back to the default address.
  const ScopedEnv environment("OPENAI_BASE_URL", "api.openai.com/v1");
  EXPECT_THROW(openAIBaseURL(), std::invalid_argument);
}

TEST(OpenAIWireFormat, IsTheCodeSettingElseTheEnvironmentElsePublicForTheAPIsOwnHost) {
  using enum WireFormat;
  struct Case {
    std::optional<WireFormat> inCode;
    std::optional<std::string> environment;
    const char* endpoint;
    WireFormat expected;
  };
  // The default is public only when the whole host is api.openai.com, whatever the letter case,
  // scheme or port. The same name inside a path, as the start of a longer host, or shortened to
  // its parent domain gives relay. In the last row the code setting wins before the environment is
  // judged, so a value that would be refused alone does no harm.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, "https://api.openai.com/v1/responses", public_},
      {std::nullopt, std::nullopt, "https://API.OpenAI.com:443/v1/responses", public_},
      {std::nullopt, std::nullopt, "http://api.openai.com/v1/moderations", public_},
      {std::nullopt, std::nullopt, "http://127.0.0.1:8080/v1/responses", relay},
      {std::nullopt, std::nullopt, "https://relay.example/api.openai.com/v1/responses", relay},
      {std::nullopt, std::nullopt, "https://api.openai.com.example/v1/responses", relay},
      {std::nullopt, std::nullopt, "https://openai.com/v1/responses", relay},
      {std::nullopt, "", "https://api.openai.com/v1/responses", public_},
      {std::nullopt, "relay", "https://api.openai.com/v1/responses", relay},
      {std::nullopt, "public", "http://127.0.0.1:8080/v1/responses", public_},
      {relay, "public", "https://api.openai.com/v1/responses", relay},
      {public_, "relay", "http://127.0.0.1:8080/v1/responses", public_},
      {public_, "no such format", "http://127.0.0.1:8080/v1/responses", public_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.endpoint) + " env " + c.environment.value_or("(unset)") + " code " +
                 (c.inCode ? std::string(rawValue(*c.inCode)) : "(unset)"));
    // Both guards are made anew for each row, so no setting carries over to the next.
    const testing::ScopedWireFormat inCode(c.inCode);
    const ScopedEnv environment("VELMORA_OPENAI_WIRE", c.environment);
    EXPECT_EQ(openAIWireFormat(URL(c.endpoint)), c.expected);
    // A cost token is expected exactly when the format is relay.
    EXPECT_EQ(expectsCostToken(URL(c.endpoint)), c.expected == relay);
  }
}

// Names must match exactly: letter case, a leading space or a trailing newline is enough for
// refusal. It throws even though this host has a usable default.
TEST(OpenAIWireFormat, RefusesAnEnvironmentValueThatNamesNoFormat) {
  for (const char* value : {"PUBLIC", "auto", " public", "relay\n", "openai"}) {
    SCOPED_TRACE(value);
    const ScopedEnv environment("VELMORA_OPENAI_WIRE", value);
    EXPECT_THROW(openAIWireFormat(URL("https://api.openai.com/v1/responses")), std::invalid_argument);
  }
  EXPECT_EQ(rawValue(WireFormat::public_), "public");
  EXPECT_EQ(fromRawValue<WireFormat>("relay"), WireFormat::relay);
}

}  // namespace
}  // namespace velmora::LLM
