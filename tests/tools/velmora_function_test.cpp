// velmora prompt --function/--run, run as a program against a local server.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/local_server.hpp"
#include "testing/responses_replies.hpp"
#include "tool_fixture.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using testing::Reply;

// The definition has no "strict" key, yet the first test expects the sent tool to carry "strict":
// true. That test parses this text again to compare the parameters, so an edit here changes both
// sides of the comparison.
const std::string kWeatherFunction = R"({"name":"get_weather","description":"The forecast of a city.",
  "parameters":{"type":"object","properties":{"city":{"type":"string"}},"required":["city"],
  "additionalProperties":false}})";

// answerTurns plays the model's side of a conversation and script makes the command that --run
// starts, so a test can drive the whole loop of call, command and next request.
class VelmoraFunctions : public VelmoraTool {
 protected:
  // Answers the n-th request with the n-th output (the last one over and over).
  void answerTurns(std::vector<json> turns) {
    // The handler outlives this call, so the count lives on the heap and the lambda shares it. The
    // pointer also keeps the lambda copyable, which an atomic captured by value would not. Calling
    // answerTurns again starts a new count at zero.
    auto count = std::make_shared<std::atomic<std::size_t>>(0);
    server_.on("POST", "/v1/responses", [turns = std::move(turns), count](const testing::RecordedRequest&) {
      // n counts from 1 and is clamped for the output but not for the id: with three turns,
      // requests 1, 2, 3 and 4 get outputs 0, 1, 2 and 2, while the fourth reply still has its own
      // number. turns must not be empty, or the index would wrap below zero.
      const std::size_t n = ++*count;
      return Reply::json(200, testing::responsesReply(turns[std::min(n, turns.size()) - 1], static_cast<int>(n)));
    });
  }

  // An executable script in the test's folder.
  std::string script(const std::string& name, const std::string& body) {
    // The interpreter line is added here, so body is just the commands. Without the permissions
    // set next, the file would be like plain.sh below, which --run refuses.
    const auto path = file(name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
};

// Without --run the tool hands the calls to its caller: it prints them, exits with 0 and sends no
// second request.
TEST_F(VelmoraFunctions, WithoutRunTheCallsArePrintedAsJSONLines) {
  answerTurns({json::array({testing::functionCallItem("c1", "get_weather", R"({"city":"Oslo"})"),
                            testing::functionCallItem("c2", "get_weather", R"({"city":"Lima"})")})});
  const auto function = file("weather.json", kWeatherFunction);
  const auto result = velmora({"prompt", "Weather in Oslo and Lima?", "--function", function});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Keys come out in alphabetical order, the arguments are a JSON object instead of the string the
  // model sent, and the lines keep the order of the calls.
  EXPECT_EQ(result.out, R"({"arguments":{"city":"Oslo"},"call_id":"c1","name":"get_weather"})"
                        "\n"
                        R"({"arguments":{"city":"Lima"},"call_id":"c2","name":"get_weather"})"
                        "\n");
  ASSERT_EQ(server_.requestCount(), 1u);
  const auto tools = server_.requests()[0].json().at("tools");
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].at("name"), "get_weather");
  EXPECT_EQ(tools[0].at("strict"), true);
  EXPECT_EQ(tools[0].at("parameters"), json::parse(kWeatherFunction).at("parameters"));
}

// The command gets the arguments on its standard input, without a shell: what the model writes
// cannot run anything; its standard output goes back as the call's output.
TEST_F(VelmoraFunctions, RunSendsEachCallsArgumentsToItsCommandUntilTheModelAnswers) {
  // If a shell expanded this city, touch would create the file pwned, whose absence is checked
  // below.
  const std::string sneaky = json{{"city", "$(touch " + path("pwned") + ")"}}.dump();
  answerTurns({json::array({testing::functionCallItem("c1", "get_weather", sneaky)}),
               json::array({testing::messageItem("Take a coat.")})});
  const auto function = file("weather.json", kWeatherFunction);
  // The script copies its standard input to the file named by its first argument. printf adds no
  // line break, so the output sent back can be compared exactly.
  const auto forecast = script("forecast.sh", "cat > \"$1\"\nprintf 'cold and windy'\n");
  const auto result = velmora({"prompt", "Weather?", "--function", function, "--run",
                               "get_weather=" + forecast + " " + path("stdin.txt")});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Take a coat.\n");
  EXPECT_EQ(json::parse(readText(path("stdin.txt"))), json::parse(sneaky));
  EXPECT_FALSE(std::filesystem::exists(path("pwned")));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second request names the reply that held the call and sends the call's output alone, not
  // the conversation again.
  EXPECT_EQ(requests[1].json().at("previous_response_id"), "resp_1");
  EXPECT_EQ(requests[1].json().at("input"),
            json::parse(R"([{"call_id":"c1","output":"cold and windy","type":"function_call_output"}])"));
}

// --continue and --previous go on from an earlier answer: the first request names it, and with
// --run every later turn names the reply before it.
TEST_F(VelmoraFunctions, AFunctionPromptContinuesTheConversationItIsGiven) {
  const auto function = file("weather.json", kWeatherFunction);
  const auto forecast = script("forecast.sh", "printf 'cold'\n");
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> previousIDs;  // of each request after the first answer's
  };
  // With --run two requests follow the greeting: the question, answered by the call in resp_2, and
  // then the output, which names resp_2. Without --run the tool stops after printing the call, so
  // there is one.
  const Case cases[]{
      {{"--continue", "--run", "get_weather=" + forecast}, {"resp_1", "resp_2"}},
      {{"--previous", "resp_given", "--run", "get_weather=" + forecast}, {"resp_given", "resp_2"}},
      {{"--continue"}, {"resp_1"}},
      {{"--previous", "resp_given"}, {"resp_given"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front() + (c.arguments.size() > 2 ? " with --run" : ""));
    answerTurns({json::array({testing::messageItem("Hello.")}),
                 json::array({testing::functionCallItem("c1", "get_weather", R"({"city":"Oslo"})")}),
                 json::array({testing::messageItem("Take a coat.")})});
    ASSERT_EQ(velmora({"prompt", "Hi"}).exitCode, 0);  // the answer --continue goes on from: resp_1
    // The server keeps counting across the cases, so this marks where the requests of the run
    // under test begin.
    const std::size_t first = server_.requestCount();
    std::vector<std::string> line{"prompt", "Weather?", "--function", function};
    line.insert(line.end(), c.arguments.begin(), c.arguments.end());
    const auto result = velmora(line);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), first + c.previousIDs.size());
    for (std::size_t i = 0; i < c.previousIDs.size(); ++i) {
      // A request without the key yields an empty string, which fails as a plain mismatch instead
      // of throwing.
      EXPECT_EQ(requests[first + i].json().value("previous_response_id", ""), c.previousIDs[i]) << i;
    }
  }
}

// The single scripted turn is repeated for every request, so the model asks for the function each
// time and a run can end only by a failing command or by the turn limit.
TEST_F(VelmoraFunctions, ACommandThatFailsOrAModelThatKeepsCallingEndsWithStatusOne) {
  answerTurns({json::array({testing::functionCallItem("c1", "get_weather", R"({"city":"Oslo"})")})});
  const auto function = file("weather.json", kWeatherFunction);
  const auto failing = velmora({"prompt", "Weather?", "--function", function, "--run",
                                "get_weather=" + script("fail.sh", "exit 3\n")});
  EXPECT_EQ(failing.exitCode, 1);
  EXPECT_NE(failing.err.find("status 3"), std::string::npos) << failing.err;

  const auto endless = velmora({"prompt", "Weather?", "--function", function, "--max-turns", "2", "--run",
                                "get_weather=" + script("ok.sh", "echo fine\n")});
  EXPECT_EQ(endless.exitCode, 1);
  EXPECT_NE(endless.err.find("FunctionCallError.tooManyTurns"), std::string::npos) << endless.err;
  // The failing command ended its run after one request, and --max-turns 2 allowed the other run
  // two: 1 + 2 = 3.
  EXPECT_EQ(server_.requestCount(), 3u);
}

TEST_F(VelmoraFunctions, ACommandLineThatCannotRunIsAUsageErrorThatSendsNothing) {
  const auto function = file("weather.json", kWeatherFunction);
  const auto plain = file("plain.sh", "#!/bin/sh\necho hi\n");  // not executable
  const auto ok = script("ok.sh", "echo fine\n");
  // The faults lie in the command (not executable, a shell's ";" in it, not found), in the --run
  // option (an undeclared function, no "="), in the function file (no parameters, cut-off JSON)
  // and in the provider. Status 2 sets them apart from the status 1 of a run that fails.
  const std::vector<std::vector<std::string>> lines{
      {"prompt", "Hi", "--function", function, "--run", "get_weather=" + plain},
      {"prompt", "Hi", "--function", function, "--run", "get_weather=" + ok + ";touch " + path("pwned")},
      {"prompt", "Hi", "--function", function, "--run", "get_weather=no-such-program-anywhere"},
      {"prompt", "Hi", "--function", function, "--run", "get_time=" + ok},
      {"prompt", "Hi", "--function", function, "--run", "get_weather"},
      {"prompt", "Hi", "--function", file("broken.json", R"({"name":"f"})")},
      {"prompt", "Hi", "--function", file("garbled.json", R"({"name":)")},
      {"--provider", "gemini", "prompt", "Hi", "--function", function},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line.at(line.size() - 1));
    const auto result = velmora(line);
    EXPECT_EQ(result.exitCode, 2) << result.err;
  }
  // Checked after the loop, so it covers all the lines: the tool has to find each fault before its
  // first request.
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(path("pwned")));
}

}  // namespace
}  // namespace velmora
