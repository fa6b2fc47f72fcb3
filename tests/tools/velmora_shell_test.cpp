// The velmora tool as a shell tool: conversations, token counts, rendered answers on a terminal, the
// server's models and the key commands without a desktop keyring.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_fixture.hpp"
#include "testing/child_process.hpp"
#include "testing/local_server.hpp"
#include "testing/sse_events.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using testing::Reply;

// A shell command line of `arguments`, each quoted for /bin/sh.
std::string shellLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    std::string quoted = "'";
    for (const char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += (line.empty() ? "" : " ") + quoted + "'";
  }
  return line;
}

class VelmoraShell : public VelmoraTool {
 protected:
  // The tool with stdout a terminal (script(1) gives it a pseudo-terminal); `out` is what it showed.
  testing::ProcessResult velmoraOnATerminal(const std::vector<std::string>& arguments, const Environment& environment = {}) {
    std::vector<std::string> command{VELMORA_TOOL_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return testing::runProcess({"/usr/bin/script", "-qec", shellLine(command), "/dev/null"},
                               toolEnvironment(environment));
  }
};

TEST_F(VelmoraShell, ContinueSendsTheLastAnswersIdAndPreviousAnyOther) {
  int turn = 0;
  server_.on("POST", "/v1/responses", [&](const testing::RecordedRequest&) {
    ++turn;
    return Reply::json(200, replyWith("resp_turn" + std::to_string(turn), "answer " + std::to_string(turn)));
  });
  const auto refused = velmora({"prompt", "-c", "Hello"});
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  EXPECT_NE(refused.err.find("no last answer"), std::string::npos) << refused.err;
  EXPECT_EQ(server_.requestCount(), 0U);

  const auto first = velmora({"prompt", "Hello"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const auto second = velmora({"prompt", "--continue", "And then?"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  const auto third = velmora({"prompt", "--previous", "resp_turn1", "Back to the start"});
  ASSERT_EQ(third.exitCode, 0) << third.err;

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_FALSE(requests[0].json().contains("previous_response_id"));
  EXPECT_EQ(requests[1].json()["previous_response_id"], "resp_turn1");
  EXPECT_EQ(requests[2].json()["previous_response_id"], "resp_turn1");

  // Only the id is kept, and only the user may read it.
  const auto kept = path("state") + "/velmora/last-response";
  EXPECT_EQ(readText(kept), "resp_turn3\n");
  struct stat file{}, folder{};
  ASSERT_EQ(::stat(kept.c_str(), &file), 0);
  ASSERT_EQ(::stat((path("state") + "/velmora").c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600U);
  EXPECT_EQ(folder.st_mode & 0777, 0700U);
}

TEST_F(VelmoraShell, UsagePrintsTheTokenCountsOnStandardErrorAfterTheAnswer) {
  server_.on("POST", "/v1/responses", Reply::json(200, replyWith("resp_u", "Hi.")));
  const auto result = velmora({"prompt", "-u", "Hello"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Hi.\n");
  EXPECT_EQ(result.err, "velmora: tokens: input 12 (cached 4), output 7 (reasoning 2), total 19\n");
}

TEST_F(VelmoraShell, AnswersAreRenderedOnATerminalAndLeftUnchangedOnAPipe) {
  const std::string markdown = "# Fruit\n\nSome **bold** text.\n\n| Name | Qty |\n|---|--:|\n| apple | 3 |\n| kiwi fruit | 12 |\n";
  server_.on("POST", "/v1/responses", Reply::json(200, replyWith("resp_md", markdown)));
  const auto piped = velmora({"prompt", "Fruit?"});
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out, markdown + "\n");

  const auto shown = velmoraOnATerminal({"prompt", "--no-stream", "Fruit?"});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find("\x1b[1mbold\x1b[0m"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("**bold**"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("# Fruit"), std::string::npos) << shown.out;
  // The columns line up: the header's separator sits where the rows' do.
  EXPECT_NE(shown.out.find("apple     \x1b[2m │ \x1b[0m  3"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("kiwi fruit\x1b[2m │ \x1b[0m 12"), std::string::npos) << shown.out;

  const auto plain = velmoraOnATerminal({"prompt", "--no-stream", "Fruit?"}, {{"NO_COLOR", "1"}});
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("apple      │   3"), std::string::npos) << plain.out;

  const auto raw = velmoraOnATerminal({"prompt", "--no-stream", "--raw", "Fruit?"});
  EXPECT_NE(raw.out.find("Some **bold** text."), std::string::npos) << raw.out;
}

TEST_F(VelmoraShell, TheLibrarysLogLinesStartALineOfTheirOwnBesideAStreamedAnswer) {
  server_.on("POST", "/v1/responses",
             testing::eventStream({testing::deltaEvent("Hello"), testing::deltaEvent(" there"),
                                   testing::completedEvent("cost-1")}));
  // The request's log line comes when its body has ended, while the answer's line is still open.
  for (int run = 0; run < 3; ++run) {
    const auto shown = velmoraOnATerminal({"stream", "--verbose", "Hi"});
    EXPECT_EQ(shown.exitCode, 0) << shown.out;
    EXPECT_NE(shown.out.find("velmora: [debug]"), std::string::npos) << shown.out;
    for (auto at = shown.out.find("velmora: ["); at != std::string::npos; at = shown.out.find("velmora: [", at + 1)) {
      EXPECT_TRUE(at == 0 || shown.out[at - 1] == '\n') << shown.out;
    }
  }
  // Piped, the answer's text stays as it came: the line break went to the terminal only.
  const auto piped = velmora({"stream", "--verbose", "Hi"});
  EXPECT_EQ(piped.out, "Hello there\n");
}

// The lines a terminal showed, without their carriage returns and the "^C" its echo shows.
std::vector<std::string> linesShown(const std::string& shown) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = shown.find('\n'); end != std::string::npos; start = end + 1, end = shown.find('\n', start)) {
    std::string line = shown.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "^C") == 0) line.resize(line.size() - 2);
    lines.push_back(std::move(line));
  }
  return lines;
}

// However the log is asked for, its lines go through the tool: none lands inside the streamed text,
// and none leaves a blank line after it, whether the answer ends or Ctrl-C cuts it short.
TEST_F(VelmoraShell, LogLinesBesideAStreamedAnswerTakeLinesOfTheirOwnAndLeaveNoBlankLine) {
  struct Way {
    const char* name;
    std::vector<std::string> options;
    Environment environment;
    std::string logLineStart;
  };
  const Way ways[]{
      {"--verbose", {"--verbose"}, {}, "velmora: [debug] "},
      {"VELMORA_LOG_LEVEL", {}, {{"VELMORA_LOG_LEVEL", "debug"}}, "["},  // the library's own format
      {"both", {"--verbose"}, {{"VELMORA_LOG_LEVEL", "debug"}}, "velmora: [debug] "},
  };
  const std::vector<std::string> events{testing::deltaEvent("Hello"), testing::deltaEvent(" there")};
  for (const auto& way : ways) {
    for (const bool interrupted : {false, true}) {
      SCOPED_TRACE(std::string(way.name) + (interrupted ? ", Ctrl-C" : ""));
      std::vector<std::string> all = events;
      all.push_back(testing::completedEvent("cost-1"));
      server_.on("POST", "/v1/responses",
                 interrupted ? Reply(200).contentType("text/event-stream").chunk(testing::sseBody(events)).stall()
                             : testing::eventStream(all));
      // The exchange's log line and the end of the answer's line race: a few runs see both orders.
      for (int run = 0; run < 3; ++run) {
        std::vector<std::string> arguments{VELMORA_TOOL_PATH, "stream", "--raw", "Hi"};
        arguments.insert(arguments.end(), way.options.begin(), way.options.end());
        testing::TerminalSession session(arguments, toolEnvironment(way.environment));
        if (interrupted) {
          session.waitFor("Hello there");
          session.type("\x03");
        }
        EXPECT_EQ(session.exitStatus(), interrupted ? 130 : 0) << session.shown();
        // A log line may come between two deltas: the text goes on on the line after it.
        std::string text;
        std::size_t logged = 0;
        for (const auto& line : linesShown(session.shown())) {
          EXPECT_NE(line, "") << session.shown();
          if (line.find("HTTP POST ") != std::string::npos) {
            ++logged;
            EXPECT_EQ(line.rfind(way.logLineStart, 0), 0U) << session.shown();
          } else if (line.rfind("velmora: ", 0) != 0) {
            text += line;
          }
        }
        EXPECT_EQ(text, "Hello there") << session.shown();
        EXPECT_EQ(logged, 1U) << session.shown();
      }
    }
  }
}

TEST_F(VelmoraShell, ModelsListsTheServersModelsSortedAndAsJSON) {
  server_.on("GET", "/v1/models",
             Reply::json(200, R"({"object":"list","data":[{"id":"o1","created":5,"owned_by":"system"},{"id":"gpt-5-mini"}]})"));
  const auto listed = velmora({"models"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out, "gpt-5-mini\no1\n");
  const auto asJSON = velmora({"models", "--json"});
  EXPECT_EQ(json::parse(asJSON.out), json::parse(R"([{"id":"gpt-5-mini"},{"id":"o1","created":5,"owned_by":"system"}])"));
  EXPECT_EQ(server_.requests().at(0).header("Authorization"), "Bearer " + kKey);
}

TEST_F(VelmoraShell, WithoutASecretServiceTheKeyCommandsSayWhereElseTheKeyCanCome) {
  // The fixture points the session bus at a socket nobody listens on.
  const auto status = velmora({"key", "status"});
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_NE(status.out.find("OPENAI_API_KEY"), std::string::npos) << status.out;
  const auto set = velmora({"key", "set"}, {}, "sk-nowhere-to-go\n");
  EXPECT_EQ(set.exitCode, 1);
  EXPECT_NE(set.err.find("no Secret Service answers here"), std::string::npos) << set.err;
  EXPECT_NE(set.err.find("OPENAI_API_KEY"), std::string::npos) << set.err;
  EXPECT_NE(set.err.find("key_command in the configuration file"), std::string::npos) << set.err;
  EXPECT_EQ(set.err.find("sk-nowhere"), std::string::npos) << set.err;
  const auto removed = velmora({"key", "delete"});
  EXPECT_EQ(removed.exitCode, 1);
  EXPECT_NE(removed.err.find("no Secret Service answers here"), std::string::npos) << removed.err;
}

}  // namespace
}  // namespace velmora
