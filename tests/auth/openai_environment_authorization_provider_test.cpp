/*
 * Checks how the provider turns three environment variables into an authorization, what it
 * refuses, and what happens when no key is set. Tests set the variables through ScopedVariables,
 * which also unsets those a test does not mention, so values from the developer's shell cannot
 * leak in. The parsing tests compare several entry points on the same input. The last two go
 * further out: one into the keychain fallback with no bus to reach, the other through HTTP
 * requests to a local server.
 */
#include "velmora/auth/openai_environment_authorization_provider.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/local_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/reference_files.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/rest/moderation.hpp"

namespace velmora {
namespace {

using LLM::Authorization;
using AuthorizationError = Authorization::AuthorizationError;
using testing::ScopedEnv;
using Environment = std::map<std::string, std::optional<std::string>>;

// The three variables as given (no value: unset) for the life of the object.
class ScopedVariables {
 public:
  explicit ScopedVariables(const Environment& values) {
    // Walks the three known names and not the map, so a variable missing from the map is unset,
    // just like one given as nullopt. Any other name in the map has no effect.
    for (const char* name : {OpenAIEnvironmentAuthorizationProvider::keyVariable,
                             OpenAIEnvironmentAuthorizationProvider::organizationVariable,
                             OpenAIEnvironmentAuthorizationProvider::projectVariable}) {
      const auto value = values.find(name);
      set_.push_back(std::make_unique<ScopedEnv>(name, value == values.end() ? std::nullopt : value->second));
    }
  }

 private:
  // The settings last as long as this vector, so an object must stay in scope for the whole of the
  // calls that read the variables.
  std::vector<std::unique_ptr<ScopedEnv>> set_;
};

TEST(OpenAIEnvironmentAuthorizationProvider, ReadsTheKeyOrganizationAndProjectTrimmed) {
  struct Case { const char* name; Environment environment; Authorization expected; };
  // Values are trimmed at both ends, so " \tsk-1\r\n" gives "sk-1". An identifier left empty by
  // that, such as " \n", equals one that was never set, and no empty organization or project is
  // kept.
  const std::vector<Case> cases{
      {"key alone", {{"OPENAI_API_KEY", "sk-1"}}, Authorization::apiKey("sk-1")},
      {"white space around the key", {{"OPENAI_API_KEY", " \tsk-1\r\n"}}, Authorization::apiKey("sk-1")},
      {"organization and project",
       {{"OPENAI_API_KEY", "sk-1"}, {"OPENAI_ORG_ID", " org-9\n"}, {"OPENAI_PROJECT_ID", "proj_7"}},
       Authorization::apiKey("sk-1", {.organization = "org-9", .project = "proj_7"})},
      {"project alone", {{"OPENAI_API_KEY", "sk-1"}, {"OPENAI_PROJECT_ID", "proj_7"}},
       Authorization::apiKey("sk-1", {.project = "proj_7"})},
      {"empty identifiers are none", {{"OPENAI_API_KEY", "sk-1"}, {"OPENAI_ORG_ID", ""}, {"OPENAI_PROJECT_ID", " \n"}},
       Authorization::apiKey("sk-1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the variables of one are gone before the next is set up.
    const ScopedVariables variables(c.environment);
    EXPECT_EQ(OpenAIEnvironmentAuthorizationProvider::fromEnvironment(), c.expected);
    OpenAIEnvironmentAuthorizationProvider provider;
    EXPECT_EQ(provider.requestAuthorization(), c.expected);
    // The same organization and project for a key that comes from elsewhere.
    EXPECT_EQ(OpenAIEnvironmentAuthorizationProvider::scopeFromEnvironment(), c.expected.apiKeyScope());
  }
}

TEST(OpenAIEnvironmentAuthorizationProvider, RefusesAValueItCannotSendNamingTheVariable) {
  struct Case {
    Environment environment;
    std::string detail;
  };
  // Common end of the messages: the organization case reads "OPENAI_ORG_ID holds a character that
  // no organization ID has (a line break, ...)".
  const std::string characters = " has (a line break, a control character or a non-ASCII letter)";
  // A key that is set but blank is an error, unlike one that is unset, which leads to the
  // keychain. Line breaks are refused only inside a value, as those at its ends are trimmed. Kept
  // inside, "sk-a\r\nX-Injected: 1" would end the header line and begin another header.
  const std::vector<Case> cases{
      {{{"OPENAI_API_KEY", ""}}, "OPENAI_API_KEY is set but holds no key"},
      {{{"OPENAI_API_KEY", " \r\n\t"}}, "OPENAI_API_KEY is set but holds no key"},
      {{{"OPENAI_API_KEY", "sk-a\nsk-b"}}, "OPENAI_API_KEY holds a character that no API key" + characters},
      {{{"OPENAI_API_KEY", "sk-a\r\nX-Injected: 1"}}, "OPENAI_API_KEY holds a character that no API key" + characters},
      {{{"OPENAI_API_KEY", "sk-\xe2\x80\x9cquoted"}}, "OPENAI_API_KEY holds a character that no API key" + characters},
      {{{"OPENAI_API_KEY", "sk-1"}, {"OPENAI_ORG_ID", "org-1\nX: y"}},
       "OPENAI_ORG_ID holds a character that no organization ID" + characters},
      {{{"OPENAI_API_KEY", "sk-1"}, {"OPENAI_PROJECT_ID", "proj\x01"}},
       "OPENAI_PROJECT_ID holds a character that no project ID" + characters},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    const ScopedVariables variables(c.environment);
    OpenAIEnvironmentAuthorizationProvider provider;
    std::vector<std::function<void()>> attempts{[] { (void)OpenAIEnvironmentAuthorizationProvider::fromEnvironment(); },
                                                [&] { (void)provider.requestAuthorization(); }};
    // The expected text also selects the attempts: scopeFromEnvironment serves keys from
    // elsewhere, so it is tried only where the organization or project is at fault.
    if (!c.detail.starts_with("OPENAI_API_KEY")) {
      attempts.emplace_back([] { (void)OpenAIEnvironmentAuthorizationProvider::scopeFromEnvironment(); });
    }
    for (const auto& attempt : attempts) {
      // A try block and not EXPECT_THROW, because the kind, detail and text of the error are
      // examined as well.
      try {
        attempt();
        ADD_FAILURE() << "accepted";
      } catch (const AuthorizationError& error) {
        EXPECT_EQ(error.kind(), AuthorizationError::Kind::unableToGetAPIKey);
        EXPECT_EQ(error.detail(), c.detail);
        EXPECT_EQ(std::string(error.what()), "unable to get the API key: " + c.detail);
        // The error on the right has no detail, yet the two must be equal: comparison goes by
        // kind, so callers can test for a kind without knowing the text.
        EXPECT_EQ(error, AuthorizationError(AuthorizationError::Kind::unableToGetAPIKey));
      }
    }
  }
}

// Without OPENAI_API_KEY the Secret Service is asked; here there is none, as on a headless server.
TEST(OpenAIEnvironmentAuthorizationProvider, WithoutTheVariableFallsBackToTheKeychainAndItsError) {
  const ScopedVariables variables(Environment{{"OPENAI_ORG_ID", "org-1"}});
  // Unsetting the bus address is not enough, since GIO then looks for a socket named "bus" in
  // XDG_RUNTIME_DIR. Pointing that at a directory without one keeps a desktop's real keyring out
  // of the test. An existing directory is accepted, so the test can be repeated.
  const auto runtime = std::filesystem::temp_directory_path() / "velmora-no-bus";
  std::filesystem::create_directories(runtime);
  const ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  const ScopedEnv noRuntimeBus("XDG_RUNTIME_DIR", runtime.string());
  // An unset key gives nullopt and no exception, even with an organization set. That is what lets
  // the provider tell "ask the keychain" from "refuse".
  EXPECT_EQ(OpenAIEnvironmentAuthorizationProvider::fromEnvironment(), std::nullopt);

  OpenAIEnvironmentAuthorizationProvider provider;
  testing::LogCapture capture;
  try {
    (void)provider.requestAuthorization();
    ADD_FAILURE() << "no error thrown";
  } catch (const AuthorizationError& error) {
    EXPECT_EQ(error.kind(), AuthorizationError::Kind::unableToGetAPIKey);
    // No detail follows the text here, in contrast to the refused values above, where the variable
    // is named.
    EXPECT_EQ(std::string(error.what()), "unable to get the API key");
  }
  const auto messages = capture.messages("Velmora");
  // Fatal because back() needs an element. Only the last message is compared, as the failed lookup
  // may log its own line first.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "No API key set in keychain.");
  // Asked right after a failed authorization, so the quota must be available without any key.
  EXPECT_EQ(provider.checkRemainingQuota(),
            Authorization::Quota(1000.0, 1000.0, std::chrono::system_clock::time_point::max()));
}

// Through libcurl: the variables become the request's headers, read afresh for every call.
TEST(OpenAIEnvironmentAuthorizationProvider, SendsTheKeyOrganizationAndProjectHeaders) {
  testing::LocalServer server;
  const testing::ScopedOpenAIBaseURL baseURL(server.baseURL());
  server.on("POST", "/v1/moderations",
            testing::Reply::json(200, testing::readReferenceFile("recorded-streams/moderation-omni-text-image.json")));
  // Made before any variable is set and used for both requests, so values read at construction or
  // kept from the first call would show up in the second.
  OpenAIEnvironmentAuthorizationProvider provider;
  {
    const ScopedVariables variables(
        Environment{{"OPENAI_API_KEY", "sk-env"}, {"OPENAI_ORG_ID", "org-9"}, {"OPENAI_PROJECT_ID", "proj_7"}});
    (void)LLM::OpenAI::Moderation::moderateText(provider, "hello");
  }
  {
    // Names only the key, so the organization and project of the first block are unset here and
    // not carried over.
    const ScopedVariables variables(Environment{{"OPENAI_API_KEY", "sk-other"}});
    (void)LLM::OpenAI::Moderation::moderateText(provider, "hello");
  }
  const auto requests = server.requests();
  // Fatal because both requests are read by index below.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-env");
  EXPECT_EQ(requests[0].header("OpenAI-Organization"), "org-9");
  EXPECT_EQ(requests[0].header("OpenAI-Project"), "proj_7");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer sk-other");
  // Counts the header and does not compare its value, so a header sent with an empty value fails
  // too: without an identifier there must be none at all.
  EXPECT_EQ(requests[1].headerCount("OpenAI-Organization"), 0U);
  EXPECT_EQ(requests[1].headerCount("OpenAI-Project"), 0U);
}

}  // namespace
}  // namespace velmora
