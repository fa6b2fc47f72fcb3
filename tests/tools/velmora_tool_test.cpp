// The velmora tool, run as a program against a local server: what it prints, its exit status and what
// the server received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_fixture.hpp"
#include "testing/child_process.hpp"
#include "testing/local_server.hpp"
#include "testing/private_bus.hpp"
#include "velmora/auth/authorization.hpp"
#include "velmora/json/schema.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/openai/openai_error.hpp"
#include "velmora/support/base64.hpp"
#include "velmora/support/bytes.hpp"
#include "velmora/support/url_error.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using testing::LocalServer;
using testing::ProcessResult;
using testing::Reply;


const json kUsage{{"input_tokens", 5},
                  {"input_tokens_details", {{"cached_tokens", 0}}},
                  {"output_tokens", 3},
                  {"output_tokens_details", {{"reasoning_tokens", 0}}},
                  {"total_tokens", 8}};

json messageItem(const std::string& text, const std::string& status = "completed") {
  return {{"id", "msg_1"},
          {"type", "message"},
          {"status", status},
          {"role", "assistant"},
          {"content", json::array({{{"type", "output_text"}, {"text", text}, {"annotations", json::array()}}})}};
}

// A reply with the given output items and status; `extra` adds or replaces top-level keys.
std::string responsesReplyOf(const json& output, const std::string& status = "completed", const json& extra = {}) {
  json reply{{"id", "resp_1"},  {"object", "response"}, {"status", status},        {"model", "gpt-4.1-nano"},
             {"output", output}, {"usage", kUsage},     {"cost_token", "cost-1"}};
  if (extra.is_object()) reply.update(extra);
  return reply.dump();
}

std::string responsesReply(const std::string& text) { return responsesReplyOf(json::array({messageItem(text)})); }

std::string moderationReply(const std::map<std::string, double>& flagged) {
  json categories = json::object(), scores = json::object(), applied = json::object();
  for (const char* name :
       {"sexual", "sexual/minors", "harassment", "harassment/threatening", "hate", "hate/threatening", "illicit",
        "illicit/violent", "self-harm", "self-harm/intent", "self-harm/instructions", "violence", "violence/graphic"}) {
    categories[name] = flagged.contains(name);
    scores[name] = flagged.contains(name) ? flagged.at(name) : 0.0001;
    applied[name] = json::array({"text"});
  }
  return json{{"id", "modr-1"},
              {"model", "omni-moderation-latest"},
              {"results", json::array({{{"flagged", !flagged.empty()},
                                        {"categories", categories},
                                        {"category_scores", scores},
                                        {"category_applied_input_types", applied}}})}}
      .dump();
}

// An image generation reply whose image is the Base64 text `b64`.
Reply imageReply(const std::string& b64) {
  return Reply::json(200, json{{"created", 1},
                               {"data", json::array({{{"b64_json", b64}}})},
                               {"usage",
                                {{"input_tokens", 1},
                                 {"input_tokens_details", {{"image_tokens", 0}, {"text_tokens", 1}}},
                                 {"output_tokens", 2},
                                 {"total_tokens", 3}}}}
                              .dump());
}

TEST_F(VelmoraTool, PromptSendsTheTextWithInstructionsImagesAndModelAndPrintsTheAnswer) {
  server_.on("POST", "/v1/responses", Reply::json(200, responsesReply("Bonjour !")));
  const auto image = file("pixel.png", kPNG);

  const auto result =
      velmora({"prompt", "Say hello", "--instructions", "In French", "--image", image, "--model", "gpt-4o"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Bonjour !\n");
  EXPECT_EQ(result.err, "");

  ASSERT_EQ(server_.requestCount(), 1U);
  const auto request = server_.requests()[0];
  EXPECT_EQ(request.header("Authorization"), "Bearer " + kKey);
  const json body = request.json();
  EXPECT_EQ(body["model"], "gpt-4o");
  EXPECT_EQ(body["instructions"], "In French");
  ASSERT_EQ(body["input"].size(), 2U) << body.dump();
  EXPECT_EQ(body["input"][0]["content"], "Say hello");
  EXPECT_EQ(body["input"][1]["content"][0]["image_url"], "data:image/png;base64," + base64Of(kPNG));
}

// --model takes any model of the server by its name; the help lists the library's own as examples.
TEST_F(VelmoraTool, ModelOptionsTakeAnyModelByItsName) {
  server_.on("POST", "/v1/responses", Reply::json(200, responsesReply(R"({"city":"Lima"})")));
  const std::string schemaFile = VELMORA_EXAMPLES_DIR "/weather.schema.json";
  const std::vector<std::vector<std::string>> commands{
      {"prompt", "Hi", "--model", "gpt-5-mini"},
      {"prompt", "Hi", "--model", "gpt-4o-2024-08-06"},
      {"structured", "Hi", "--schema", schemaFile, "--model", "llama3.1:8b"}};
  for (const auto& arguments : commands) {
    SCOPED_TRACE(arguments.back());
    const auto result = velmora(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(server_.requests().back().json()["model"], arguments.back());
  }
  EXPECT_EQ(server_.requestCount(), commands.size());

  const auto help = velmora({"prompt", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, ::testing::HasSubstr("gpt-4.1-nano"));
  EXPECT_THAT(help.out, ::testing::HasSubstr("or any other model of the server by its name"));
}

TEST_F(VelmoraTool, StructuredSendsTheSchemaDocumentAsAStrictFormatAndPrintsTheJSONAnswerIndented) {
  const json answer{
      {"city", "Lima"}, {"temperatureCelsius", 19.5}, {"conditions", "cloudy"}, {"advice", {"Take a coat"}}};
  server_.on("POST", "/v1/responses", Reply::json(200, responsesReply(answer.dump())));
  const std::string schemaFile = VELMORA_EXAMPLES_DIR "/weather.schema.json";

  const auto result = velmora({"structured", "Weather in Lima?", "--schema", schemaFile});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, answer.dump(2) + "\n");
  EXPECT_EQ(result.err, "");

  ASSERT_EQ(server_.requestCount(), 1U);
  const json body = server_.requests()[0].json();
  EXPECT_EQ(body["text"], (json{{"format",
                                 {{"type", "json_schema"},
                                  {"name", "weather"},
                                  {"strict", true},
                                  {"schema", json::parse(readText(schemaFile))}}}}));
  EXPECT_EQ(body["model"], "gpt-4.1-nano");
  EXPECT_EQ(body["input"], "Weather in Lima?");
  EXPECT_EQ(body["exclude"], json::array({"instructions"}));
  EXPECT_FALSE(body.contains("instructions"));

  // Name, instructions and model as given.
  const auto named = velmora({"structured", "Weather in Lima?", "--schema", schemaFile, "--name", "report",
                              "--instructions", "Be terse", "--model", "gpt-4.1"});
  EXPECT_EQ(named.exitCode, 0) << named.err;
  ASSERT_EQ(server_.requestCount(), 2U);
  const json namedBody = server_.requests()[1].json();
  EXPECT_EQ(namedBody["text"]["format"]["name"], "report");
  EXPECT_EQ(namedBody["instructions"], "Be terse");
  EXPECT_EQ(namedBody["model"], "gpt-4.1");
}

TEST_F(VelmoraTool, ImageAsksForTheOptionsAndWritesTheBytesToTheFile) {
  const std::string picture = kPNG + std::string("\0\xff rest of the image", 20);
  server_.on("POST", "/v1/images/generations", imageReply(base64Of(picture)));
  struct Case {
    std::vector<std::string> options;
    json expectedBody;
  };
  const Case cases[]{
      {{"--size", "landscape", "--quality", "high", "--transparent"},
       {{"background", "transparent"},
        {"model", "gpt-image-1"},
        {"prompt", "A lighthouse"},
        {"quality", "high"},
        {"size", "1536x1024"}}},
      {{}, {{"model", "gpt-image-1"}, {"prompt", "A lighthouse"}, {"quality", "auto"}, {"size", "auto"}}},
      {{"--size", "portrait", "--quality", "low"},
       {{"model", "gpt-image-1"}, {"prompt", "A lighthouse"}, {"quality", "low"}, {"size", "1024x1536"}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto out = path("image-" + std::to_string(i) + ".png");
    std::vector<std::string> arguments{"image", "A lighthouse", "--out", out};
    arguments.insert(arguments.end(), cases[i].options.begin(), cases[i].options.end());

    const auto result = velmora(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "wrote " + std::to_string(picture.size()) + " bytes (image/png) to " + out + "\n");
    EXPECT_EQ(readText(out), picture);
    ASSERT_EQ(server_.requestCount(), i + 1);
    EXPECT_EQ(server_.requests()[i].json(), cases[i].expectedBody);
  }
}

TEST_F(VelmoraTool, ModeratePrintsTheVerdictWithTheFlaggedCategoriesOfATextAnImageOrBoth) {
  const auto image = file("photo.png", kPNG);
  struct Case {
    std::vector<std::string> arguments;
    std::map<std::string, double> flagged;
    json expectedInput;
    std::string expectedOut;
  };
  const Case cases[]{
      {{"moderate", "--text", "you are awful"},
       {{"harassment", 0.91}, {"harassment/threatening", 0.5}},
       json::array({{{"type", "text"}, {"text", "you are awful"}}}),
       "flagged: yes\n  harassment               0.9100\n  harassment/threatening   0.5000\n"},
      {{"moderate", "--image", image},
       {},
       json::array({{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + base64Of(kPNG)}}}}}),
       "flagged: no\n"},
      {{"moderate", "--image", image, "--text", "caption"},
       {{"violence", 0.25}},
       json::array({{{"type", "text"}, {"text", "caption"}},
                    {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + base64Of(kPNG)}}}}}),
       "flagged: yes\n  violence                 0.2500\n"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    server_.on("POST", "/v1/moderations", Reply::json(200, moderationReply(cases[i].flagged)));
    const auto result = velmora(cases[i].arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, cases[i].expectedOut);
    ASSERT_EQ(server_.requestCount(), i + 1);
    EXPECT_EQ(server_.requests()[i].json(),
              (json{{"input", cases[i].expectedInput}, {"model", "omni-moderation-latest"}}));
  }
}

TEST_F(VelmoraTool, TheBaseURLOptionWinsOverTheEnvironmentAndMayFollowTheCommand) {
  server_.on("POST", "/v1/moderations", Reply::json(200, moderationReply({})));
  LocalServer elsewhere;
  const std::string unreachable = elsewhere.baseURL();
  elsewhere.stop();

  for (const std::string& base : {server_.baseURL(), server_.baseURL() + "/v1"}) {
    SCOPED_TRACE(base);
    const auto result =
        velmora({"moderate", "--text", "hello", "--base-url", base}, {{"OPENAI_BASE_URL", unreachable}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "flagged: no\n");
  }
  EXPECT_EQ(server_.requestCount(), 2U);
}

TEST_F(VelmoraTool, TheTimeoutOptionEndsEveryCallAfterThatMuchSilence) {
  server_.on("POST", "/v1/responses", Reply().stall(std::chrono::seconds(20)));
  server_.on("POST", "/v1/moderations", Reply().stall(std::chrono::seconds(20)));
  const std::vector<std::vector<std::string>> commands{
      {"prompt", "hi", "--timeout", "1.5"}, {"stream", "hi", "--timeout", "1.5"}, {"--timeout", "1.5", "moderate", "--text", "hi"}};
  for (const auto& arguments : commands) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const auto start = std::chrono::steady_clock::now();
    const auto result = velmora(arguments);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, ::testing::HasSubstr("timed out: no data received for 1500 ms"));
  }
}

TEST_F(VelmoraTool, ARefusalThatMayPassIsSentAgainUnlessRetriesAreOff) {
  struct Case {
    std::vector<std::string> options;
    int expectedExit;
    std::size_t expectedRequests;
  };
  const Case cases[]{{{}, 0, 2}, {{"--retries", "1"}, 0, 2}, {{"--retries", "0"}, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    auto served = std::make_shared<std::atomic<int>>(0);
    server_.on("POST", "/v1/moderations", [served](const testing::RecordedRequest&) {
      return (*served)++ == 0 ? Reply::json(503, "{}").header("retry-after-ms", "50")
                              : Reply::json(200, moderationReply({}));
    });
    const auto before = server_.requestCount();
    std::vector<std::string> arguments{"moderate", "--text", "hello", "-v"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const auto result = velmora(arguments);
    EXPECT_EQ(result.exitCode, c.expectedExit) << result.err;
    EXPECT_EQ(server_.requestCount() - before, c.expectedRequests);
    EXPECT_EQ(result.err.find(": status 503, retry 1 of ") != std::string::npos, c.expectedExit == 0) << result.err;
  }
}

TEST_F(VelmoraTool, ThePromptComesFromTheArgumentStandardInputOrAFile) {
  server_.on("POST", "/v1/responses", Reply::json(200, responsesReply("Noted.")));
  server_.on("POST", "/v1/images/generations", imageReply(base64Of(kPNG)));
  // Longer than one command-line argument may be (128 KiB), with line breaks inside.
  std::string longPrompt;
  while (longPrompt.size() < 200 * 1024) longPrompt += "Line " + std::to_string(longPrompt.size()) + " of a long text.\n";
  const auto longFile = file("long.txt", longPrompt);
  longPrompt.pop_back();  // the final line break is not sent
  const std::string schemaFile = VELMORA_EXAMPLES_DIR "/weather.schema.json";

  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::string route;
    std::string bodyKey;
    std::string expectedPrompt;
  };
  const Case cases[]{
      {{"prompt"}, "Summarise this.\n", "/v1/responses", "input", "Summarise this."},
      {{"prompt", "-"}, "  Keep my spaces\r\n\r\n", "/v1/responses", "input", "  Keep my spaces"},
      {{"prompt", "Line one\nline two\n"}, "ignored", "/v1/responses", "input", "Line one\nline two\n"},
      {{"prompt", "--file", longFile}, "ignored", "/v1/responses", "input", longPrompt},
      {{"structured", "--schema", schemaFile}, "Weather in Lima?\n", "/v1/responses", "input", "Weather in Lima?"},
      {{"image", "--file", file("scene.txt", "A lighthouse\n"), "--out", path("scene.png")},
       "",
       "/v1/images/generations",
       "prompt",
       "A lighthouse"},
      {{"image", "-", "--out", path("piped.png")}, "A harbour", "/v1/images/generations", "prompt", "A harbour"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::PrintToString(cases[i].arguments));
    // A structured answer must be the JSON of the schema.
    if (cases[i].arguments[0] == "structured") {
      server_.on("POST", "/v1/responses",
                 Reply::json(200, responsesReply(R"({"city":"Lima","temperatureCelsius":19,"conditions":"sunny",)"
                                                 R"("advice":[]})")));
    }
    const auto result = velmora(cases[i].arguments, {}, cases[i].input);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(server_.requestCount(), i + 1);
    EXPECT_EQ(server_.requests()[i].path, cases[i].route);
    EXPECT_EQ(server_.requests()[i].json()[cases[i].bodyKey], cases[i].expectedPrompt);
  }
}

TEST_F(VelmoraTool, JSONOutputHoldsTheAnswerModelIdStatusAndUsage) {
  const json answer{{"city", "Lima"}, {"temperatureCelsius", 19.5}, {"conditions", "cloudy"}, {"advice", {"Coat"}}};
  struct Case {
    std::vector<std::string> arguments;
    std::string replyText;
    json expectedAnswer;
  };
  const Case cases[]{
      {{"prompt", "Say hello", "--json"}, "Hello!", "Hello!"},
      {{"structured", "Weather?", "--schema", VELMORA_EXAMPLES_DIR "/weather.schema.json", "--json"}, answer.dump(),
       answer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    server_.on("POST", "/v1/responses", Reply::json(200, responsesReply(c.replyText)));
    const auto result = velmora(c.arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(json::parse(result.out), (json{{"answer", c.expectedAnswer},
                                             {"model", "gpt-4.1-nano"},
                                             {"id", "resp_1"},
                                             {"status", "completed"},
                                             {"usage", kUsage}}))
        << result.out;
  }
}

// What a reply holds besides one completed message: a reasoning item first, a cut-short answer, no text.
TEST_F(VelmoraTool, PromptPrintsTheMessageTextAndWarnsWhenTheAnswerIsCutShortOrEmpty) {
  const json reasoning{{"id", "rs_1"}, {"type", "reasoning"}, {"summary", json::array()}};
  struct Case {
    const char* name;
    std::string reply;
    std::string expectedOut;
    std::string expectedErr;
  };
  const Case cases[]{
      {"reasoning item first", responsesReplyOf(json::array({reasoning, messageItem("The answer.")})),
       "The answer.\n", ""},
      {"cut short",
       responsesReplyOf(json::array({reasoning, messageItem("The beginn", "incomplete")}), "incomplete",
                        {{"incomplete_details", {{"reason", "max_output_tokens"}}}}),
       "The beginn\n", "velmora: warning: the answer was cut short (status incomplete, reason max_output_tokens)\n"},
      {"no text", responsesReplyOf(json::array({reasoning})), "\n", "velmora: warning: the answer holds no text\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on("POST", "/v1/responses", Reply::json(200, c.reply));
    const auto result = velmora({"prompt", "Think"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.expectedOut);
    EXPECT_EQ(result.err, c.expectedErr);
  }
}

TEST_F(VelmoraTool, ImageGoesToStandardOutputWithTheStatusOnStandardError) {
  const std::string picture = kPNG + std::string("\0\xff binary", 9);
  server_.on("POST", "/v1/images/generations", imageReply(base64Of(picture)));
  const auto result = velmora({"image", "A fox", "--out", "-", "--size", "1024x1536"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, picture);
  EXPECT_EQ(result.err, "wrote " + std::to_string(picture.size()) + " bytes (image/png) to standard output\n");
  ASSERT_EQ(server_.requestCount(), 1U);
  EXPECT_EQ(server_.requests()[0].json()["size"], "1024x1536");
}

TEST_F(VelmoraTool, StructuredWarnsForEachSchemaKeywordItDropsAndSendsTheRest) {
  const json answer{{"when", "2024-05-01"}, {"tags", json::array()}};
  server_.on("POST", "/v1/responses", Reply::json(200, responsesReply(answer.dump())));
  const json document{
      {"$schema", "https://json-schema.org/draft/2020-12/schema"},
      {"type", "object"},
      {"properties",
       {{"when", {{"type", "string"}, {"format", "date"}, {"description", "a day"}}},
        {"a/b", {{"type", "integer"}, {"minimum", 0}, {"items", {{"type", "string"}}}}},
        {"tags", {{"type", "array"}, {"items", {{"type", "string"}, {"pattern", "^#"}}}, {"maxItems", 3}}}}},
      {"required", {"when", "tags"}},
      {"additionalProperties", false}};
  const auto schemaFile = file("event.schema.json", document.dump());

  const auto result = velmora({"structured", "When?", "--schema", schemaFile});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, answer.dump(2) + "\n");
  const std::string prefix = "velmora: warning: schema file " + schemaFile + ": ";
  EXPECT_EQ(result.err, prefix + "the root: \"$schema\" is dropped (not sent to the model)\n" + prefix +
                            "/properties/a~1b: \"items\" is dropped (not sent to the model)\n" + prefix +
                            "/properties/a~1b: \"minimum\" is dropped (not sent to the model)\n" + prefix +
                            "/properties/tags: \"maxItems\" is dropped (not sent to the model)\n" + prefix +
                            "/properties/tags/items: \"pattern\" is dropped (not sent to the model)\n" + prefix +
                            "/properties/when: \"format\" is dropped (not sent to the model)\n");
  ASSERT_EQ(server_.requestCount(), 1U);
  EXPECT_EQ(server_.requests()[0].json()["text"]["format"]["schema"],
            (json{{"type", "object"},
                  {"properties",
                   {{"when", {{"type", "string"}, {"description", "a day"}}},
                    {"a/b", {{"type", "integer"}}},
                    {"tags", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
                  {"required", {"when", "tags"}},
                  {"additionalProperties", false}}));
}

TEST_F(VelmoraTool, TheKeyOfTheVariableIsSentWithoutTheWhiteSpaceAroundIt) {
  server_.on("POST", "/v1/moderations", Reply::json(200, moderationReply({})));
  for (const std::string& value : {"  " + kKey + "\n", "\t" + kKey + "\r\n", kKey}) {
    SCOPED_TRACE(::testing::PrintToString(value));
    const auto result = velmora({"moderate", "--text", "hello"}, {{"OPENAI_API_KEY", value}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
  }
  ASSERT_EQ(server_.requestCount(), 3U);
  for (const auto& request : server_.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer " + kKey);

  // A key the server refuses is traced back to the variable, on every call path.
  const std::string refusal = R"({"error":{"message":"Incorrect API key provided","code":"invalid_api_key"}})";
  server_.on("POST", "/v1/responses", Reply::json(401, refusal));
  server_.on("POST", "/v1/moderations", Reply::json(401, refusal));
  for (const auto& arguments : {std::vector<std::string>{"prompt", "hi"}, {"moderate", "--text", "hi"}}) {
    SCOPED_TRACE(arguments[0]);
    const auto refused = velmora(arguments);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, ::testing::HasSubstr("\nvelmora: hint: the key comes from OPENAI_API_KEY: check it"));
  }
}

// OPENAI_ORG_ID and OPENAI_PROJECT_ID choose the organization and project, as for OpenAI's own tools.
TEST_F(VelmoraTool, TheOrganizationAndProjectOfTheEnvironmentAreSentWithTheKey) {
  server_.on("POST", "/v1/moderations", Reply::json(200, moderationReply({})));
  const auto result = velmora({"moderate", "--text", "hello"}, {{"OPENAI_ORG_ID", "org-7"}, {"OPENAI_PROJECT_ID", " proj_7\n"}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  ASSERT_EQ(server_.requestCount(), 1U);
  const auto request = server_.requests()[0];
  EXPECT_EQ(request.header("Authorization"), "Bearer " + kKey);
  EXPECT_EQ(request.header("OpenAI-Organization"), "org-7");
  EXPECT_EQ(request.header("OpenAI-Project"), "proj_7");
}

// --verbose: the library's log, with one line per exchange and never the key.
TEST_F(VelmoraTool, VerboseShowsEachRequestsMethodURLStatusDurationAndSizesButNotTheKey) {
  const std::string reply = responsesReplyOf(json::array({messageItem("Hi.")}), "completed", {{"cost_token", nullptr}});
  server_.on("POST", "/v1/responses", Reply::json(200, json::parse(reply).dump()));
  const auto result = velmora({"prompt", "hi", "--verbose"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Hi.\n");
  EXPECT_THAT(result.err, ::testing::HasSubstr(": HTTP POST " + server_.url("/v1/responses") + ": status 200 in "));
  EXPECT_THAT(result.err, ::testing::ContainsRegex(", sent [0-9]+ bytes, received " +
                                                   std::to_string(reply.size()) + " bytes\n"));
  EXPECT_EQ(result.err.find(kKey), std::string::npos) << result.err;
  // Logged source paths are the source tree's own, without the build machine's folders.
  EXPECT_EQ(result.err.find(VELMORA_SOURCE_DIR), std::string::npos) << result.err;

  // With the log also asked for by VELMORA_LOG_LEVEL, at any level, each line comes once, at debug.
  for (const char* level : {"debug", "error", "off"}) {
    SCOPED_TRACE(level);
    const auto both = velmora({"prompt", "hi", "--verbose"}, {{"VELMORA_LOG_LEVEL", level}});
    EXPECT_EQ(both.exitCode, 0) << both.err;
    const std::string exchange = "HTTP POST " + server_.url("/v1/responses") + ": status 200 in ";
    std::size_t lines = 0;
    for (auto at = both.err.find(exchange); at != std::string::npos; at = both.err.find(exchange, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << both.err;
  }
}

// A connection that fails with a proxy variable set names the variable, not its value.
TEST_F(VelmoraTool, AFailedConnectionWithAProxySetNamesTheProxyVariable) {
  LocalServer elsewhere;
  const std::string proxy = "http://user:proxy-password@127.0.0.1:" + std::to_string(elsewhere.port());
  elsewhere.stop();
  struct Case {
    Environment environment;
    std::string expectedHint;  // empty: no proxy hint
  };
  const Case cases[]{
      {{{"http_proxy", proxy}}, "velmora: hint: a proxy is set (http_proxy): check that it runs"},
      {{{"HTTPS_PROXY", proxy}, {"all_proxy", proxy}}, "velmora: hint: a proxy is set (HTTPS_PROXY, all_proxy): "},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expectedHint);
    const auto result = velmora({"prompt", "hi", "--base-url", elsewhere.baseURL()}, c.environment);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err.rfind("velmora: URLError.cannotConnectToHost: ", 0), 0U) << result.err;
    if (c.expectedHint.empty()) {
      EXPECT_EQ(result.err.find("proxy"), std::string::npos) << result.err;
    } else {
      EXPECT_THAT(result.err, ::testing::HasSubstr(c.expectedHint));
    }
    EXPECT_EQ(result.err.find("proxy-password"), std::string::npos) << result.err;
  }
}

// Each failure: exit status 1, nothing on stdout, and on stderr the error's type and case with its message.
TEST_F(VelmoraTool, AFailedOperationReportsTheErrorsKindAndMessageAndExitsWithOne) {
  const std::string badSchema =
      file("bad.schema.json", R"({"type":"object","properties":{"pair":{"type":"tuple"}}})");
  const std::string keptImage = file("kept.png", "an image from before");
  LocalServer elsewhere;
  const std::string unreachable = elsewhere.baseURL();
  elsewhere.stop();
  const std::string tryAgain = "Rate limit reached for gpt-4.1-nano. Please try again in 150ms.";
  const std::string rateLimited = R"({"error":{"message":")" + tryAgain + R"(","code":"rate_limit_exceeded"}})";
  const std::string refusal = std::string("URLError.badServerResponse: ") + URLError::rejectedReply(429, tryAgain).what();

  struct Case {
    const char* name;
    std::string route;
    Reply reply;
    std::vector<std::string> arguments;
    std::string expectedErr;  // the first line, without "velmora: "
    bool sent;                // whether the request reaches the server
    unsigned attempts = 1;    // how often: a refusal that may pass is sent twice more
  };
  const std::vector<Case> cases{
      {"rate limited",
       "/v1/responses",
       Reply::json(429, rateLimited).header("x-request-id", "req_1"),
       {"prompt", "hi"},
       std::string("OpenAIError.rateLimitExceeded: ") + OpenAIError::rateLimitExceeded(tryAgain).what() +
           " (request id req_1)\n",
       true,
       3},
      // Each streamed command shows the refusal's status, message and request id as a whole call does,
      // after the same retries (no event had come).
      {"streamed text refused",
       "/v1/responses",
       Reply::json(429, rateLimited).header("x-request-id", "req_2"),
       {"stream", "hi"},
       refusal + " (request id req_2)\n",
       true,
       3},
      {"streamed structured answer refused",
       "/v1/responses",
       Reply::json(429, rateLimited).header("x-request-id", "req_3"),
       {"structured", "x", "--schema", VELMORA_EXAMPLES_DIR "/weather.schema.json", "--stream"},
       refusal + " (request id req_3)\n",
       true,
       3},
      {"streamed image refused",
       "/v1/responses",
       Reply::json(429, rateLimited),
       {"image", "x", "--out", keptImage, "--stream"},
       refusal + "\n",
       true,
       3},
      {"server error object",
       "/v1/responses",
       Reply::json(400, R"({"error":{"message":"No such model","code":"model_not_found"}})"),
       {"prompt", "hi"},
       std::string("OpenAIError.error: ") + OpenAIError::error("model_not_found", "No such model").what(),
       true},
      {"moderation status 500",
       "/v1/moderations",
       Reply::json(500, R"({"error":{"message":"x","code":"y"}})"),
       {"moderate", "--text", "hi"},
       std::string("URLError.badServerResponse: ") + URLError::rejectedReply(500, "x").what(),
       true,
       3},
      {"image status 500 leaves the file alone",
       "/v1/images/generations",
       Reply::json(500, "{}"),
       {"image", "x", "--out", keptImage},
       std::string("URLError.badServerResponse: ") + URLError::rejectedReply(500, std::nullopt).what(),
       true,
       3},
      {"structured answer that is no JSON",
       "/v1/responses",
       Reply::json(200, responsesReply("Sorry, no.")),
       {"structured", "x", "--schema", VELMORA_EXAMPLES_DIR "/weather.schema.json"},
       "JSON: [json.exception.parse_error.101]",
       true},
      {"schema of an unknown type",
       "/v1/responses",
       Reply::json(200, responsesReply("{}")),
       {"structured", "x", "--schema", badSchema},
       "schema file " + badSchema +
           ": SchemaError.codingError: " + LLM::Schema::SchemaError(LLM::Schema::SchemaError::Kind::codingError).what(),
       false},
      {"reply without its keys",
       "/v1/responses",
       Reply::json(200, R"({"id":"resp_1"})"),
       {"prompt", "hi"},
       "the server's reply could not be read: JSON: [json.exception.out_of_range.403]",
       true},
      {"reply that is no JSON",
       "/v1/responses",
       Reply::json(200, "<html>Gateway</html>"),
       {"prompt", "hi"},
       "the server's reply could not be read: JSON: [json.exception.parse_error.101]",
       true},
      {"structured reply without its keys",
       "/v1/responses",
       Reply::json(200, R"({"id":"resp_1","status":"completed"})"),
       {"structured", "x", "--schema", VELMORA_EXAMPLES_DIR "/weather.schema.json"},
       "the server's reply could not be read: JSON: [json.exception.out_of_range.403]",
       true},
      {"moderation reply without results",
       "/v1/moderations",
       Reply::json(200, R"({"id":"modr-1","model":"omni-moderation-latest"})"),
       {"moderate", "--text", "hi"},
       "the server's reply could not be read: JSON: [json.exception.out_of_range.403]",
       true},
      {"image that is no Base64",
       "/v1/images/generations",
       imageReply("not base64!"),
       {"image", "x", "--out", keptImage},
       "the server's reply could not be read: JSON: [json.exception.other_error.501]",
       true},
      {"nothing listening",
       "/v1/responses",
       Reply::json(200, responsesReply("hi")),
       {"prompt", "hi", "--base-url", unreachable},
       "URLError.cannotConnectToHost: ",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on("POST", c.route, c.reply);
    const auto before = server_.requestCount();
    const auto result = velmora(c.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("velmora: " + c.expectedErr, 0), 0U) << result.err;
    EXPECT_EQ(server_.requestCount() - before, c.sent ? c.attempts : 0U);
  }
  EXPECT_EQ(readText(keptImage), "an image from before");
}

TEST_F(VelmoraTool, AWrongCommandLineIsAUsageErrorThatSendsNothing) {
  const auto image = file("pixel.png", kPNG);
  const auto prompt = file("prompt.txt", "a prompt");
  const auto schema = [this](const std::string& name, const json& document) {
    return file(name + ".schema.json", document.dump());
  };
  const json stringProperty{{"type", "string"}};
  const auto objectOf = [](const json& property) {
    return json{{"type", "object"}, {"properties", {{"field", property}}}};
  };

  struct Case {
    std::vector<std::string> arguments;
    std::string expectedInErr;
    Environment environment = {};
    std::string input = {};
  };
  const Case cases[]{
      {{}, "A subcommand is required"},
      {{"translate", "x"}, "A subcommand is required"},
      {{"prompt"}, "the prompt is empty"},
      {{"prompt"}, "the prompt is empty", {}, " \n\t\r\n"},
      {{"prompt", "-"}, "the prompt is empty", {}, "\n"},
      {{"prompt", ""}, "the prompt is empty"},
      {{"prompt", "   "}, "the prompt is empty"},
      {{"prompt", "--file", file("empty.txt", "")}, "the prompt is empty"},
      {{"prompt", "x", "--file", prompt}, "text excludes --file"},
      {{"prompt", "--file", path("missing.txt")}, "missing.txt"},
      {{"prompt", "\xff\xfe"}, "not valid UTF-8"},
      {{"prompt"}, "the prompt is not valid UTF-8 text", {}, "caf\xe9"},
      {{"prompt", "x", "--instructions", "\xc3"}, "not valid UTF-8"},
      {{"prompt", "x", "--model", ""}, "--model: the model name is empty"},
      {{"prompt", "x", "--image", path("missing.png")}, "missing.png"},
      {{"prompt", "x", "--image", file("empty.png", "")}, "empty.png is not a PNG, JPEG, GIF or WebP image"},
      {{"prompt", "x", "--image", file("notes.png", "just some text")}, "notes.png is not a PNG, JPEG, GIF or WebP"},
      {{"prompt", "x", "--image", file("short.webp", "RIFF\x10\0\0")}, "short.webp is not a PNG, JPEG, GIF or WebP"},
      {{"prompt", "x", "--image", file("riff.webp", std::string("RIFF\x10\0\0\0WAVE", 12))}, "riff.webp is not"},
      {{"moderate", "--image", file("half.png", "\x89PNG")}, "half.png is not a PNG, JPEG, GIF or WebP image"},
      {{"prompt", "x", "--bogus"}, "--bogus"},
      {{"--base-url", "not a url", "prompt", "x"}, "--base-url"},
      {{"--timeout", "0", "prompt", "x"}, "--timeout"},
      {{"--timeout", "soon", "prompt", "x"}, "--timeout"},
      {{"--retries", "-1", "prompt", "x"}, "--retries"},
      {{"--base-url", "ftp://example.com", "prompt", "x"}, "--base-url: not an http or https URL"},
      {{"prompt", "x"}, "OPENAI_BASE_URL: not an http or https URL", {{"OPENAI_BASE_URL", "ftp://files.example.com/v1"}}},
      {{"prompt", "x"}, "OPENAI_BASE_URL: not an absolute URL", {{"OPENAI_BASE_URL", "api.openai.com/v1"}}},
      {{"prompt", "x"}, "OPENAI_API_KEY is set but holds no key", {{"OPENAI_API_KEY", " \n"}}},
      {{"prompt", "x"}, "OPENAI_API_KEY holds a character that no API key has", {{"OPENAI_API_KEY", "sk-a\nsk-b"}}},
      {{"prompt", "x"}, "OPENAI_API_KEY is set but holds no key", {{"OPENAI_API_KEY", ""}}},
      {{"prompt", "x"}, "OPENAI_ORG_ID holds a character that no organization ID has", {{"OPENAI_ORG_ID", "org\nX: 1"}}},
      {{"structured", "x"}, "--schema is required"},
      {{"structured", "x", "--schema", schema("list", json::array({stringProperty}))},
       "list.schema.json: the root must be an object schema"},
      {{"structured", "x", "--schema", schema("text", stringProperty)}, "the root must be an object schema"},
      {{"structured", "x", "--schema", file("broken.schema.json", "{\"type\":")},
       "schema file " + path("broken.schema.json") + ": not JSON: [json.exception.parse_error.101] parse error at line 1"},
      {{"structured", "x", "--schema", schema("nullable", objectOf({{"type", {"string", "null"}}}))},
       "nullable.schema.json: /properties/field: \"type\" is a list of types ([\"string\",\"null\"]), which cannot "
       "be sent"},
      {{"structured", "x", "--schema", schema("ref", objectOf({{"$ref", "#/$defs/name"}}))},
       "ref.schema.json: /properties/field: \"$ref\" cannot be sent"},
      {{"structured", "x",
        "--schema", schema("choice", objectOf({{"anyOf", json::array({stringProperty, {{"type", "null"}}})}}))},
       "choice.schema.json: /properties/field: \"anyOf\" cannot be sent"},
      {{"structured", "x", "--schema",
        schema("nested", objectOf({{"type", "array"}, {"items", {{"oneOf", json::array({stringProperty})}}}}))},
       "nested.schema.json: /properties/field/items: \"oneOf\" cannot be sent"},
      {{"structured", "x", "--schema", schema("untyped", objectOf({{"description", "anything"}}))},
       "untyped.schema.json: /properties/field: no \"type\""},
      {{"image", "x"}, "--out is required"},
      {{"image", "x", "--out", path("no-such-directory/o.png")}, "no directory " + path("no-such-directory")},
      {{"image", "x", "--out", path("")}, "is a directory"},
      {{"image", "x", "--out", path("o.png"), "--size", "huge"},
       "\"huge\" is not a size the API takes: square, portrait, landscape, auto, 1024x1024, 1024x1536 or 1536x1024"},
      {{"image", "x", "--out", path("o.png"), "--size", "800x600"}, "\"800x600\" is not a size the API takes"},
      // A width alone went out as "512.0", which the API refuses.
      {{"image", "x", "--out", path("o.png"), "--size", "512"}, "\"512\" is not a size the API takes"},
      {{"image", "x", "--out", path("o.png"), "--size", "-5"}, "\"-5\" is not"},
      {{"image", "x", "--out", path("o.png"), "--quality", "ultra"},
       "unknown value \"ultra\"; valid: low, medium, high, auto"},
      {{"image", "--out", path("o.png")}, "the prompt is empty"},
      {{"moderate"}, "At least 1 option from [--text,--image] is required"},
      {{"key"}, "A subcommand is required"},
      {{"key", "set"}, "no API key on standard input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments) + " " + ::testing::PrintToString(c.input));
    const auto result = velmora(c.arguments, c.environment, c.input);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.expectedInErr), std::string::npos) << result.err;
  }
  EXPECT_EQ(server_.requestCount(), 0U);

  const auto help = velmora({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* command : {"prompt", "stream", "structured", "image", "moderate", "key"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << help.out;
  }
  const auto version = velmora({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "velmora " VELMORA_VERSION_TEXT "\n");
}

// Against a Secret Service of the test's own, on a private bus.
TEST_F(VelmoraTool, KeyCommandsKeepTheKeyInTheSecretServiceWhereCallsFindItAndNeverShowIt) {
  testing::PrivateBus bus;
  bus.startSecretService();
  server_.on("POST", "/v1/responses", Reply::json(200, responsesReply("Hi.")));
  const std::string stored = "sk-kept-in-the-secret-service";
  const Environment keychainOnly{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"OPENAI_API_KEY", std::nullopt}};

  const auto before = velmora({"key", "status"}, keychainOnly);
  EXPECT_EQ(before.exitCode, 1) << before.err;
  EXPECT_EQ(before.out.rfind("No API key", 0), 0U) << before.out;
  EXPECT_NE(before.out.find("(--verbose shows which)"), std::string::npos) << before.out;
  // With --verbose the log is there already: the message points to it instead of asking for it.
  const auto verboseBefore = velmora({"key", "status", "--verbose"}, keychainOnly);
  EXPECT_EQ(verboseBefore.exitCode, 1) << verboseBefore.err;
  EXPECT_EQ(verboseBefore.out.find("--verbose"), std::string::npos) << verboseBefore.out;
  EXPECT_NE(verboseBefore.out.find("(the log above shows which)"), std::string::npos) << verboseBefore.out;

  const auto withoutKey = velmora({"prompt", "hi"}, keychainOnly);
  EXPECT_EQ(withoutKey.exitCode, 1);
  const std::string unableToGetAPIKey =
      LLM::Authorization::AuthorizationError(LLM::Authorization::AuthorizationError::Kind::unableToGetAPIKey).what();
  EXPECT_EQ(withoutKey.err, "velmora: AuthorizationError.unableToGetAPIKey: " + unableToGetAPIKey +
                                "\nvelmora: hint: set OPENAI_API_KEY, store a key with `velmora key set`, or set "
                                "key_command in the configuration file to a command that prints the key (`velmora "
                                "config` shows where the file is)\n");
  // --verbose shows the library's own log.
  const auto verbose = velmora({"prompt", "hi", "--verbose"}, keychainOnly);
  EXPECT_NE(verbose.err.find("No API key set in keychain."), std::string::npos) << verbose.err;
  EXPECT_EQ(server_.requestCount(), 0U);

  // From a pipe, then replaced at a terminal, which must not show it.
  const auto piped = velmora({"key", "set"}, keychainOnly, "  sk-kept-first-from-a-pipe \n");
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out.rfind("API key stored", 0), 0U) << piped.out;
  const auto typed = velmoraAtTerminal({"key", "set"}, keychainOnly, "OpenAI API key: ", stored + "\n");
  EXPECT_EQ(typed.exitCode, 0) << typed.err;
  EXPECT_EQ(typed.out.rfind("API key stored", 0), 0U) << typed.out;
  EXPECT_EQ(typed.terminal.find("sk-kept"), std::string::npos) << typed.terminal;

  const auto after = velmora({"key", "status", "--verbose"}, keychainOnly);
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_EQ(after.out.rfind("An API key is stored", 0), 0U) << after.out;

  const auto prompt = velmora({"prompt", "hi", "--verbose"}, keychainOnly);
  EXPECT_EQ(prompt.exitCode, 0) << prompt.err;
  EXPECT_EQ(prompt.out, "Hi.\n");
  // OPENAI_API_KEY, when set, comes first.
  const auto fromEnvironment = velmora({"prompt", "hi"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  EXPECT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.err;

  const auto deleted = velmora({"key", "delete"}, keychainOnly);
  EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
  EXPECT_EQ(velmora({"key", "status"}, keychainOnly).exitCode, 1);

  ASSERT_EQ(server_.requestCount(), 2U);
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer " + stored);
  EXPECT_EQ(server_.requests()[1].header("Authorization"), "Bearer " + kKey);
  for (const auto* result : {&piped, &typed, &after, &prompt}) {
    EXPECT_EQ(result->out.find("sk-kept"), std::string::npos) << result->out;
    EXPECT_EQ(result->err.find("sk-kept"), std::string::npos) << result->err;
  }
}

}  // namespace
}  // namespace velmora
