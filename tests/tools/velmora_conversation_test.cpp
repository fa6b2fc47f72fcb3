// The velmora tool in a conversation at a terminal: prompt streaming by default there, Markdown
// rendered while it streams, stream --continue, the response id on request, and `velmora chat`, run
// as a program on a pseudo-terminal (or with its lines piped in) against a local server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/local_server.hpp"
#include "testing/sse_events.hpp"
#include "testing/child_process.hpp"
#include "tool_fixture.hpp"

namespace velmora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
using testing::deltaEvent;
using testing::Reply;
using testing::TerminalSession;

// response.completed of the answer `id`, with 12 input tokens (4 cached) and 7 output (2 reasoning).
std::string completedAs(const std::string& id) {
  return json{{"type", "response.completed"},
              {"response",
               {{"id", id},
                {"model", "gpt-4.1-nano"},
                {"usage",
                 {{"input_tokens", 12},
                  {"input_tokens_details", {{"cached_tokens", 4}}},
                  {"output_tokens", 7},
                  {"output_tokens_details", {{"reasoning_tokens", 2}}},
                  {"total_tokens", 19}}}}}}
      .dump();
}

// `pieces` as deltas, then the connection held open: an answer still being written.
Reply unfinished(const std::vector<std::string>& pieces) {
  std::vector<std::string> events;
  for (const auto& piece : pieces) events.push_back(deltaEvent(piece));
  return Reply(200).contentType("text/event-stream").chunk(testing::sseBody(events)).stall(std::chrono::seconds(30));
}

// `pieces` as deltas and the completed answer `id`.
Reply finished(const std::vector<std::string>& pieces, const std::string& id) {
  std::vector<std::string> events;
  for (const auto& piece : pieces) events.push_back(deltaEvent(piece));
  events.push_back(completedAs(id));
  return testing::eventStream(events);
}

class VelmoraConversation : public VelmoraTool {
 protected:
  // The tool on a terminal of its own.
  TerminalSession onATerminal(std::vector<std::string> arguments, const Environment& environment = {}) {
    arguments.insert(arguments.begin(), VELMORA_TOOL_PATH);
    return TerminalSession(arguments, toolEnvironment(environment));
  }
  // What the tool shows on a terminal from start to end, and its exit status.
  std::pair<std::string, int> shownOnATerminal(const std::vector<std::string>& arguments,
                                               const Environment& environment = {}) {
    auto session = onATerminal(arguments, environment);
    const int status = session.exitStatus();
    return {session.shown(), status};
  }
  // Answers each request by what it asks: a stream, or the whole reply.
  void answerEitherWay(const std::vector<std::string>& pieces) {
    server_.on("POST", "/v1/responses", [pieces](const testing::RecordedRequest& request) {
      if (request.json().value("stream", false)) return finished(pieces, "resp_streamed");
      std::string text;
      for (const auto& piece : pieces) text += piece;
      return Reply::json(200, replyWith("resp_whole", text));
    });
  }
};

TEST_F(VelmoraConversation, PromptStreamsWhenStdoutIsATerminalAndIsWholeOtherwise) {
  answerEitherWay({"Hello", " there"});
  struct Case {
    std::vector<std::string> arguments;
    bool terminal;
    bool streamed;
  };
  const Case cases[]{
      {{"prompt", "Hi"}, true, true},
      {{"prompt", "--no-stream", "Hi"}, true, false},
      {{"prompt", "--json", "Hi"}, true, false},
      {{"prompt", "Hi"}, false, false},
      {{"prompt", "--stream", "Hi"}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments) + (c.terminal ? " on a terminal" : " piped"));
    const auto before = server_.requestCount();
    std::string out;
    if (c.terminal) {
      int status = 0;
      std::tie(out, status) = shownOnATerminal(c.arguments);
      EXPECT_EQ(status, 0) << out;
    } else {
      const auto result = velmora(c.arguments);
      EXPECT_EQ(result.exitCode, 0) << result.err;
      out = result.out;
      EXPECT_EQ(out, "Hello there\n");
    }
    EXPECT_THAT(out, HasSubstr("Hello there"));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().json().value("stream", false), c.streamed);
    // Either way the answer's id is the one to continue from.
    EXPECT_EQ(readText(path("state") + "/velmora/last-response"),
              std::string(c.streamed ? "resp_streamed" : "resp_whole") + "\n");
  }
}

// A block shows rendered once it is whole, while the rest of the answer is still being written.
TEST_F(VelmoraConversation, AStreamedAnswerIsRenderedOnATerminalBlockByBlockAsItArrives) {
  server_.on("POST", "/v1/responses", unfinished({"# Fru", "it\n\nSome **bo", "ld** text.\n\nAnd the rest"}));
  for (const char* command : {"prompt", "stream"}) {
    SCOPED_TRACE(command);
    auto session = onATerminal({command, "Fruit?"});
    session.waitFor("\x1b[1mbold\x1b[0m text.");
    EXPECT_THAT(session.shown(), HasSubstr("\x1b[1;35;4mFruit"));
    EXPECT_THAT(session.shown(), Not(HasSubstr("**")));
    EXPECT_THAT(session.shown(), Not(HasSubstr("And the rest")));  // its block is still open
    // Ctrl-C: what arrived is shown, rendered, and the request stops.
    session.type("\x03");
    session.waitFor("And the rest");
    EXPECT_EQ(session.exitStatus(), 130) << session.shown();
    EXPECT_THAT(session.shown(), HasSubstr("velmora: interrupted: the request was cancelled"));
  }
}

// However the pieces fall, the streamed rendering is the whole answer's: nothing lost or doubled.
TEST_F(VelmoraConversation, TheStreamedRenderingEqualsTheWholeAnswersRendering) {
  const std::vector<std::vector<std::string>> answers{
      {"# Fruit\n\nSome **bold** text.\n\n| Name | Qty |\n|---|--:|\n", "| apple | 3 |\n| kiwi fruit | 12 |\n"},
      {"Setext\n", "---\n\nA para", "graph without a final line break"},
      {"Code:\n\n```sh\necho one\n\n", "echo two\n```\n\n> quoted\n> ", "lines\n"},
      {"- one\n- two\n  - nested\n\n1. first\n2. sec", "ond\n\n\n\n"},
  };
  for (const auto& pieces : answers) {
    SCOPED_TRACE(::testing::PrintToString(pieces));
    answerEitherWay(pieces);
    for (const Environment& environment : {Environment{}, Environment{{"NO_COLOR", "1"}}}) {
      const auto [whole, wholeStatus] = shownOnATerminal({"prompt", "--no-stream", "Hi"}, environment);
      const auto [streamed, streamedStatus] = shownOnATerminal({"stream", "Hi"}, environment);
      EXPECT_EQ(wholeStatus, 0) << whole;
      EXPECT_EQ(streamedStatus, 0) << streamed;
      EXPECT_EQ(streamed, whole);
      if (environment.contains("NO_COLOR")) {
        EXPECT_THAT(streamed, Not(HasSubstr("\x1b")));
      }
    }
    // --raw on a terminal, and any pipe, print the text as it came.
    std::string text;
    for (const auto& piece : pieces) text += piece;
    const auto [raw, rawStatus] = shownOnATerminal({"stream", "--raw", "Hi"});
    EXPECT_EQ(rawStatus, 0) << raw;
    std::string onTerminal;  // the terminal's line ends
    for (const char c : text + "\n") onTerminal += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(raw, onTerminal);
    EXPECT_EQ(velmora({"stream", "Hi"}).out, text + "\n");
  }
}

TEST_F(VelmoraConversation, AnErrorDuringARenderedStreamShowsWhatCameBeforeIt) {
  server_.on("POST", "/v1/responses",
             testing::eventStream({deltaEvent("Half of a **bold"), deltaEvent("** claim"),
                                   testing::errorEvent("server_error", "The model broke down")}));
  const auto [shown, status] = shownOnATerminal({"stream", "Talk"});
  EXPECT_EQ(status, 1) << shown;
  EXPECT_THAT(shown, HasSubstr("Half of a \x1b[1mbold\x1b[0m claim\r\n"));
  EXPECT_THAT(shown, HasSubstr("The model broke down"));
}

TEST_F(VelmoraConversation, StreamContinuesTheLastAnswerAndShowsTheIdAndUsageOnRequest) {
  int turn = 0;
  server_.on("POST", "/v1/responses", [&](const testing::RecordedRequest& request) {
    ++turn;
    if (request.json().value("stream", false)) return finished({"answer ", std::to_string(turn)}, "resp_" + std::to_string(turn));
    return Reply::json(200, replyWith("resp_" + std::to_string(turn), "whole " + std::to_string(turn)));
  });
  const auto refused = velmora({"stream", "--continue", "Hello"});
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  EXPECT_EQ(server_.requestCount(), 0U);

  const auto first = velmora({"stream", "Hello"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, "answer 1\n");
  EXPECT_EQ(first.err, "");
  const auto second = velmora({"stream", "-c", "-u", "--verbose", "And then?"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out, "answer 2\n");
  EXPECT_THAT(second.err, HasSubstr("velmora: tokens: input 12 (cached 4), output 7 (reasoning 2), total 19\n"));
  EXPECT_THAT(second.err, HasSubstr("velmora: response id resp_2\n"));
  // The whole prompt continues from a streamed answer, and the other way round.
  const auto third = velmora({"prompt", "--continue", "--verbose", "Whole?"});
  ASSERT_EQ(third.exitCode, 0) << third.err;
  EXPECT_THAT(third.err, HasSubstr("velmora: response id resp_3\n"));
  const auto fourth = velmora({"stream", "--previous", "resp_1", "Back"});
  ASSERT_EQ(fourth.exitCode, 0) << fourth.err;

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_FALSE(requests[0].json().contains("previous_response_id"));
  EXPECT_EQ(requests[1].json()["previous_response_id"], "resp_1");
  EXPECT_EQ(requests[2].json()["previous_response_id"], "resp_2");
  EXPECT_EQ(requests[3].json()["previous_response_id"], "resp_1");
  EXPECT_EQ(readText(path("state") + "/velmora/last-response"), "resp_4\n");

  const auto withTemplate = velmora({"stream", "--continue", "--template", "pmpt_1"});
  EXPECT_EQ(withTemplate.exitCode, 2) << withTemplate.err;
}

// With its lines piped in, chat answers each in turn, continuing from the answer before.
TEST_F(VelmoraConversation, ChatCarriesEachAnswersIdIntoTheNextTurn) {
  int turn = 0;
  server_.on("POST", "/v1/responses", [&](const testing::RecordedRequest&) {
    ++turn;
    return finished({"answer ", std::to_string(turn)}, "resp_chat" + std::to_string(turn));
  });
  const auto result = velmora({"chat", "--instructions", "Be brief"}, {}, "Hello\n\n  And then?  \n/exit\nNot sent\n");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "answer 1\nanswer 2\n");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].json()["input"], "Hello");
  EXPECT_FALSE(requests[0].json().contains("previous_response_id"));
  EXPECT_EQ(requests[1].json()["input"], "And then?");
  EXPECT_EQ(requests[1].json()["previous_response_id"], "resp_chat1");
  EXPECT_EQ(requests[1].json()["instructions"], "Be brief");
  EXPECT_EQ(readText(path("state") + "/velmora/last-response"), "resp_chat2\n");

  // --continue starts from the last answer; a failed turn ends a piped session with the error.
  server_.on("POST", "/v1/responses", Reply::json(400, R"({"error":{"message":"refused","code":null}})"));
  const auto failed = velmora({"chat", "--continue"}, {}, "Again\nNot sent\n");
  EXPECT_EQ(failed.exitCode, 1) << failed.err;
  EXPECT_THAT(failed.err, HasSubstr("URLError.badServerResponse"));
  const auto after = server_.requests();
  ASSERT_EQ(after.size(), 3U);
  EXPECT_EQ(after[2].json()["previous_response_id"], "resp_chat2");

  const auto placeholder = velmora({"--provider", "gemini", "chat"}, {}, "Hello\n");
  EXPECT_EQ(placeholder.exitCode, 2) << placeholder.err;
  EXPECT_EQ(server_.requestCount(), 3U);
}

// At a terminal: a prompt, line editing, rendered answers, a private history, Ctrl-C that stops the
// answer and not the session, and Ctrl-D that ends it.
TEST_F(VelmoraConversation, ChatAtATerminalStopsAnAnswerOnCtrlCAndEndsOnCtrlD) {
  int turn = 0;
  server_.on("POST", "/v1/responses", [&](const testing::RecordedRequest&) {
    ++turn;
    if (turn == 2) return unfinished({"A long **answer**\n\nthat goes on"});
    return finished({"Answer **", std::to_string(turn), "**"}, "resp_tty" + std::to_string(turn));
  });
  auto session = onATerminal({"chat", "--verbose"});
  // Each line is typed once the prompt shows and the line editor reads.
  const auto prompted = [&session] {
    session.waitFor("> ");
    session.waitForKeyByKeyInput();
  };
  prompted();
  session.type("Hellp\x7fo\r");  // a typo mended with backspace
  session.waitFor("Answer \x1b[1m1\x1b[0m");
  prompted();
  session.type("Go on\r");
  session.waitFor("\x1b[1manswer\x1b[0m");
  session.type("\x03");
  session.waitFor("velmora: interrupted: the request was cancelled");
  prompted();
  session.type("\x10\x10\r");  // Ctrl-P twice: the first line again, from the history
  session.waitFor("Answer \x1b[1m3\x1b[0m");
  prompted();
  session.type("\x04");
  EXPECT_EQ(session.exitStatus(), 0) << session.shown();
  // The stopped request was cancelled, not read to its end.
  EXPECT_THAT(session.shown(), HasSubstr(": cancelled"));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].json()["input"], "Hello");
  EXPECT_EQ(requests[1].json()["previous_response_id"], "resp_tty1");
  // The stopped answer has no id: the conversation goes on from the one before it.
  EXPECT_EQ(requests[2].json()["input"], "Hello");
  EXPECT_EQ(requests[2].json()["previous_response_id"], "resp_tty1");

  const auto history = path("state") + "/velmora/history";
  EXPECT_THAT(readText(history), HasSubstr("Go\\040on"));  // libedit's way of writing a space
  struct stat file {};
  ASSERT_EQ(::stat(history.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600U);
}

}  // namespace
}  // namespace velmora
