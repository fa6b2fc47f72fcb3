// The velmora tool's configuration file: where its settings come from against the command line and
// the environment, profiles, `velmora config`, and the errors of a file that cannot be used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_fixture.hpp"
#include "testing/local_server.hpp"

namespace velmora {
namespace {

using ::testing::HasSubstr;
using testing::Reply;

// Nothing listens there: a call that goes there fails to connect.
const std::string kNowhere = "http://127.0.0.1:9";

// The line of `velmora config` that shows `key`.
std::string settingLine(const std::string& out, const std::string& key) {
  // The space after the key keeps "key" from finding the line of "key_command". A setting that is
  // not listed gives an empty string, so the caller's matcher fails and shows it.
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key + " ")) return line;
  }
  return {};
}

// Puts the configuration file where the tool looks for it: the fixture points XDG_CONFIG_HOME at
// the "config" folder of the test's own temporary directory.
class VelmoraConfig : public VelmoraTool {
 protected:
  // Returns the file's path, which error messages and `velmora config` repeat. The folders come
  // first because file() creates none. A later call replaces the whole text, so a loop can write
  // one file per case.
  std::string writeConfig(const std::string& text) {
    std::filesystem::create_directories(directory_ / "config" / "velmora");
    return file("config/velmora/config.toml", text);
  }
};

TEST_F(VelmoraConfig, ModelAndInstructionsComeFromTheFileUnlessTheCommandGivesThem) {
  // TOML drops the line break right after the opening quotes and keeps the one before the closing
  // quotes, so the profile's instructions are "Be brief.\n".
  writeConfig(R"(model = "gpt-5-mini"
instructions = "Answer in French."

[profiles.terse]
model = "o1"
instructions = """
Be brief.
"""
)");
  // The answer's text is "{}" because the structured case needs JSON that fits its schema, an
  // object without properties; the prompt cases take any text.
  server_.on("POST", "/v1/responses", Reply::json(200, replyWith("resp_c", "{}")));
  // The two final line breaks are cut when the tool reads this file: the case below expects "From
  // a file." without them, while instructions from the configuration keep theirs.
  const auto instructionsFile = file("instructions.txt", "From a file.\n\n");
  const auto schema = file("empty.schema.json", R"({"type":"object","properties":{},"required":[],"additionalProperties":false})");
  struct Case {
    std::vector<std::string> arguments;
    std::string model;
    std::string instructions;
  };
  // A chosen profile wins over the top of the file, and --profile works before the command as well
  // as after it. Giving --instructions-file alone leaves the model to the file.
  const Case cases[]{
      {{"prompt", "hi"}, "gpt-5-mini", "Answer in French."},
      {{"--profile", "terse", "prompt", "hi"}, "o1", "Be brief.\n"},
      {{"prompt", "hi", "--model", "gpt-4o", "--instructions", "Be kind."}, "gpt-4o", "Be kind."},
      {{"prompt", "hi", "--instructions-file", instructionsFile}, "gpt-5-mini", "From a file."},
      {{"structured", "hi", "--schema", schema, "--profile", "terse"}, "o1", "Be brief.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const auto before = server_.requestCount();
    const auto result = velmora(c.arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Exactly one more request, so back() below is the one this call made and not one of an
    // earlier case.
    ASSERT_EQ(server_.requestCount(), before + 1);
    const auto body = server_.requests().back().json();
    EXPECT_EQ(body["model"], c.model);
    EXPECT_EQ(body["instructions"], c.instructions);
  }

  // The instructions file is one of two ways to give them, and must hold some.
  const auto both = velmora({"prompt", "hi", "--instructions", "x", "--instructions-file", instructionsFile});
  EXPECT_EQ(both.exitCode, 2) << both.err;
  const auto empty = velmora({"prompt", "hi", "--instructions-file", file("empty.txt", "\n")});
  // A file with nothing but a line break counts as empty.
  EXPECT_EQ(empty.exitCode, 2);
  EXPECT_THAT(empty.err, HasSubstr("empty.txt: the file is empty"));
  // One request per case and no more: the two refused calls above stopped before sending anything.
  EXPECT_EQ(server_.requestCount(), std::size(cases));
}

TEST_F(VelmoraConfig, TheCommandLineWinsOverTheEnvironmentAndTheEnvironmentOverTheFile) {
  // Shared by the handler and the loop below, which sets it back to 0 before each case so that
  // every case meets its own refusal.
  auto served = std::make_shared<std::atomic<int>>(0);
  server_.on("POST", "/v1/responses", [served](const testing::RecordedRequest&) {
    // Each call is refused once, as a busy server does.
    return (*served)++ == 0 ? Reply::json(503, "{}").header("retry-after-ms", "20") : Reply::json(200, replyWith("resp_c", "ok"));
  });
  // Without the "/v1" that the fixture's OPENAI_BASE_URL carries: the tool reaches /v1/responses
  // from either form.
  const std::string here = server_.baseURL();
  struct Case {
    std::string file;
    // Laid over the fixture's variables; std::nullopt stands for a variable that is not set, which
    // lets the file's value through.
    Environment environment;
    std::vector<std::string> options;
    int exitCode;
    std::string error;  // in stderr when the call fails
  };
  // In the base_url cases one source names the live server and those it is weighed against name a
  // dead address, so the exit status tells which won. The three that succeed also get past the 503
  // by the default retries. With "retries = 0" the first 503 is final; --retries 1 allows the
  // second request, which gets the 200.
  const Case cases[]{
      // base_url
      {"base_url = \"" + here + "\"", {{"OPENAI_BASE_URL", std::nullopt}}, {}, 0, ""},
      {"base_url = \"" + kNowhere + "\"", {{"OPENAI_BASE_URL", here}}, {}, 0, ""},
      {"base_url = \"" + kNowhere + "\"", {{"OPENAI_BASE_URL", kNowhere}}, {"--base-url", here}, 0, ""},
      {"base_url = \"" + here + "\"", {{"OPENAI_BASE_URL", kNowhere}}, {}, 1, "cannotConnectToHost"},
      // retries: the refusal is sent again unless the file turns that off, and the command line wins
      {"retries = 0", {}, {}, 1, "status 503"},
      {"retries = 0", {}, {"--retries", "1"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + ::testing::PrintToString(c.options));
    writeConfig(c.file + "\n");
    *served = 0;
    std::vector<std::string> arguments{"prompt", "hi"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const auto result = velmora(arguments, c.environment);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    if (!c.error.empty()) {
      EXPECT_THAT(result.err, HasSubstr(c.error));
    }
  }

  // The file's timeout ends a silent call; --timeout replaces it.
  server_.on("POST", "/v1/responses", Reply().stall(std::chrono::seconds(20)));
  // Both limits are far below the server's 20 seconds of silence, so the tool's own timeout ends
  // the call. The message gives milliseconds: 1.5 becomes 1500 ms, and 0.5 from the command line
  // becomes 500 ms.
  writeConfig("timeout = 1.5\n");
  const auto timedOut = velmora({"prompt", "hi"});
  EXPECT_EQ(timedOut.exitCode, 1);
  EXPECT_THAT(timedOut.err, HasSubstr("no data received for 1500 ms"));
  const auto overridden = velmora({"prompt", "hi", "--timeout", "0.5"});
  EXPECT_THAT(overridden.err, HasSubstr("no data received for 500 ms"));

  // The file's wire format, which the variable overrides: only the relay format sends "exclude".
  server_.on("POST", "/v1/responses", Reply::json(200, replyWith("resp_c", "ok")));
  writeConfig("wire = \"public\"\n");
  // An assertion, because the next line reads the last recorded request, which would be an older
  // one if this call had sent none.
  ASSERT_EQ(velmora({"prompt", "hi"}).exitCode, 0);
  EXPECT_FALSE(server_.requests().back().json().contains("exclude"));
  ASSERT_EQ(velmora({"prompt", "hi"}, {{"VELMORA_OPENAI_WIRE", "relay"}}).exitCode, 0);
  EXPECT_TRUE(server_.requests().back().json().contains("exclude"));
}

TEST_F(VelmoraConfig, ConfigShowsTheFileAndWhereEachSettingCameFromButNoKey) {
  const auto configPath = writeConfig(R"(model = "gpt-5-mini"
base_url = "http://example.invalid"
timeout = 600
key_command = "pass show openai"

[profiles.local]
retries = 0
)");
  const auto shown = velmora({"--profile", "local", "config", "--timeout", "7"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_THAT(shown.out, HasSubstr("configuration file: " + configPath + "\n"));
  EXPECT_THAT(shown.out, HasSubstr("profile: local\n"));
  // A value from the file is shown with the path and line that set it; other values name the
  // variable, the option or "default".
  EXPECT_THAT(settingLine(shown.out, "model"), AllOf(HasSubstr("gpt-5-mini"), HasSubstr("(" + configPath + ":1)")));
  EXPECT_THAT(settingLine(shown.out, "instructions"), AllOf(HasSubstr("none"), HasSubstr("(default)")));
  // The file's base_url loses to the variable that the fixture sets, and its timeout of 600 to the
  // 7 of the command line.
  EXPECT_THAT(settingLine(shown.out, "base_url"),
              AllOf(HasSubstr(server_.baseURL() + "/v1"), HasSubstr("(OPENAI_BASE_URL)")));
  EXPECT_THAT(settingLine(shown.out, "timeout"), AllOf(HasSubstr("7"), HasSubstr("(--timeout)")));
  EXPECT_THAT(settingLine(shown.out, "retries"), AllOf(HasSubstr("0"), HasSubstr("(" + configPath + ":7)")));
  EXPECT_THAT(settingLine(shown.out, "key_command"),
              AllOf(HasSubstr("pass show openai"), HasSubstr("(" + configPath + ":4)")));
  // The fixture does set OPENAI_API_KEY to this key, so the tool had one it could have printed.
  EXPECT_THAT(shown.out, Not(HasSubstr(kKey)));
  EXPECT_EQ(server_.requestCount(), 0U);

  // A missing file is no error: the path is still shown, and the settings fall back to their
  // defaults.
  std::filesystem::remove(configPath);
  const auto none = velmora({"config"});
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_THAT(none.out, HasSubstr("configuration file: " + configPath + " (there is none)\n"));
  EXPECT_THAT(settingLine(none.out, "model"), AllOf(HasSubstr("gpt-4.1-nano"), HasSubstr("(default)")));
  // Without XDG_CONFIG_HOME the file is under HOME.
  const auto home = velmora({"config"}, {{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", path("home")}});
  EXPECT_THAT(home.out, HasSubstr("configuration file: " + path("home") + "/.config/velmora/config.toml"));
}

TEST_F(VelmoraConfig, AFileThatCannotBeUsedIsAnErrorNamingItsLine) {
  struct Case {
    std::string file;
    std::vector<std::string> options;
    std::string error;  // after "<path>:"
  };
  const Case cases[]{
      {"model = \"a\"\nmodel = \"b\"\n", {}, "2: "},
      {"model = \n", {}, "1: "},
      {"model = 5\n", {}, "1: model must be a string that is not empty"},
      {"\n\nmodle = \"x\"\n", {}, "3: unknown key modle"},
      {"timeout = \"soon\"\n", {}, "1: timeout must be a number of seconds above 0"},
      {"timeout = -1\n", {}, "1: timeout must be a number of seconds above 0"},
      {"wire = \"fast\"\n", {}, "1: wire must be one of public, relay"},
      {"base_url = \"ftp://example.com\"\n", {}, "1: base_url \"ftp://example.com\": not an http or https URL"},
      {"[profiles.a]\nretries = 11\n", {"--profile", "a"}, "2: retries must be a whole number from 0 to 10"},
      // a profile that is not chosen is checked too
      {"model = \"m\"\n[profiles.b]\nkey = \"sk-x\"\n", {}, "3: unknown key key"},
      {"profiles = 3\n", {}, "1: profiles must be a table of tables"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto configPath = writeConfig(c.file);
    std::vector<std::string> arguments{"prompt", "hi"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const auto result = velmora(arguments);
    // Status 2 is for input the tool refuses before any call; a call that was made and failed ends
    // with 1, as in the tests above.
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_THAT(result.err, HasSubstr("velmora: " + configPath + ":" + c.error)) << result.err;
  }
  // A valid file this time, so the missing profile is the only thing wrong. The message names the
  // file without a line, since no line is at fault.
  const auto configPath = writeConfig("model = \"m\"\n");
  const auto noProfile = velmora({"--profile", "work", "prompt", "hi"});
  EXPECT_EQ(noProfile.exitCode, 2);
  EXPECT_THAT(noProfile.err, HasSubstr("--profile work: " + configPath + " has no [profiles.work]"));
  EXPECT_EQ(server_.requestCount(), 0U);
}

TEST_F(VelmoraConfig, TheKeyComesFromKeyCommandWhenOPENAIAPIKEYIsNotSet) {
  server_.on("POST", "/v1/responses", Reply::json(200, replyWith("resp_k", "ok")));
  // The command creates this file, so whether it exists tells if the command ran.
  const auto ran = path("ran");
  // The command reads its standard input to the end: the tool's own, which holds the prompt, is not it.
  writeConfig("key_command = \"cat >/dev/null; touch '" + ran + "'; printf '  sk-from-command \\\\n'\"\n");
  const auto piped = velmora({"prompt"}, {{"OPENAI_API_KEY", std::nullopt}, {"OPENAI_ORG_ID", "org-7"}}, "from stdin\n");
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  auto request = server_.requests().back();
  // The command prints the key with spaces around it and a line break after it; the header holds
  // the key alone.
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-from-command");
  EXPECT_EQ(request.header("OpenAI-Organization"), "org-7");
  EXPECT_EQ(request.json()["input"], "from stdin");
  EXPECT_TRUE(std::filesystem::exists(ran));

  // OPENAI_API_KEY wins, and then the command does not run.
  std::filesystem::remove(ran);
  // With no override the fixture's OPENAI_API_KEY is back. The marker was removed just before, so
  // its absence below proves that the command was not started.
  const auto fromVariable = velmora({"prompt", "hi"});
  ASSERT_EQ(fromVariable.exitCode, 0) << fromVariable.err;
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer " + kKey);
  EXPECT_FALSE(std::filesystem::exists(ran));

  // Showing the settings names where the key would come from, but does not run the command: the
  // marker stays absent.
  const auto shown = velmora({"config"}, {{"OPENAI_API_KEY", std::nullopt}});
  EXPECT_THAT(settingLine(shown.out, "key"), HasSubstr("never shown"));
  EXPECT_THAT(settingLine(shown.out, "key"), HasSubstr("key_command (" + path("config") + "/velmora/config.toml:1)"));
  EXPECT_FALSE(std::filesystem::exists(ran));

  // A refused key points at the command.
  server_.on("POST", "/v1/responses",
             Reply::json(401, R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error","code":"invalid_api_key"}})"));
  const auto refused = velmora({"prompt", "hi"}, {{"OPENAI_API_KEY", std::nullopt}});
  EXPECT_EQ(refused.exitCode, 1);
  // The hint appears for a 401 when the key came from the command, and names the source without
  // quoting the key.
  EXPECT_THAT(refused.err, HasSubstr("hint: the key comes from key_command ("));
  EXPECT_THAT(refused.err, Not(HasSubstr("sk-from-command")));
}

TEST_F(VelmoraConfig, AKeyCommandThatGivesNoSingleKeyIsRefusedWithoutShowingWhatItPrinted) {
  struct Case {
    std::string command;
    std::string error;
  };
  // Each backslash passes through C++, TOML and the shell's printf: four here are two in the file
  // and one for printf, so \\\\n ends as a line break and \\\\033 as the escape character. The
  // last case prints a plausible key, but its exit status of 3 rules it out.
  const Case cases[]{
      {"true", "printed no key"},
      {"printf ' \\\\n\\\\n'", "printed no key"},
      {"printf 'sk-secret-a\\\\nsk-secret-b\\\\n'", "printed more than one line"},
      {"printf 'sk-secret\\\\033[2J'", "printed a character that no API key has"},
      {"echo sk-secret; exit 3", "failed: /bin/sh ended with status 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto configPath = writeConfig("\nkey_command = \"" + c.command + "\"\n");
    const auto result = velmora({"prompt", "hi"}, {{"OPENAI_API_KEY", std::nullopt}});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, HasSubstr("key_command (" + configPath + ":2) " + c.error));
    // Checks both streams for the start shared by all the secrets printed above, so even part of
    // one in an error message fails the test.
    EXPECT_THAT(result.err + result.out, Not(HasSubstr("sk-secret")));
  }
  EXPECT_EQ(server_.requestCount(), 0U);
}

}  // namespace
}  // namespace velmora
