#include "velmora/openai/base_url.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/scoped_env.hpp"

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
  setOpenAIBaseURL(std::nullopt);
  EXPECT_EQ(openAIEndpoint("/v1/moderations").string(), "http://127.0.0.1:1/v1/moderations");
}

TEST_F(BaseURL, RefusesAnEnvironmentValueThatIsNoURL) {
  const ScopedEnv environment("OPENAI_BASE_URL", "api.openai.com/v1");
  EXPECT_THROW(openAIBaseURL(), std::invalid_argument);
}

}  // namespace
}  // namespace velmora::LLM
