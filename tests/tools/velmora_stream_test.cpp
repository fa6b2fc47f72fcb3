// The streamed commands of the velmora tool, run as a program against a local server: what was sent,
// what was printed and when, exit statuses, and Ctrl-C during a stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/local_server.hpp"
#include "testing/sse_events.hpp"
#include "tool_fixture.hpp"
#include "velmora/llm/gemini_error.hpp"
#include "velmora/openai/openai_error.hpp"

namespace velmora {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;
using testing::completedEvent;
using testing::deltaEvent;
using testing::eventStream;
using testing::partialImageEvent;
using testing::Reply;

// The file is used twice, as the tool's --schema and, parsed by the test, as the schema expected
// in the request. VELMORA_EXAMPLES_DIR has to be a string literal, since it is joined to the file
// name by the compiler.
const std::string kForecastSchema = VELMORA_EXAMPLES_DIR "/forecast.schema.json";
const std::string kInterrupted = "velmora: interrupted: the request was cancelled\n";

// `events` and then nothing more for 30 s: a stream still open when the test sends Ctrl-C.
Reply openStream(const std::vector<std::string>& events) {
  // The body holds no completed event unless the caller passes one, so the tool has no reason to
  // finish by itself. The stall has to outlast the time the test needs to see the marker and
  // interrupt.
  return Reply(200).contentType("text/event-stream").chunk(testing::sseBody(events)).stall(std::chrono::seconds(30));
}

// The message items' own "type" keys are the library's business, not the tool's.
void withoutMessageTypes(json& body) {
  // An input that is a plain string, or no input at all, is left as it is. Just the key of the
  // message itself goes; the "type" of the parts inside "content" stays and is compared.
  if (const auto input = body.find("input"); input != body.end() && input->is_array()) {
    for (auto& message : *input) message.erase("type");
  }
}

// Three different "images" in Base64; what the tool writes is their decoded bytes.
std::string picture(int number) { return kPNG + " number " + std::to_string(number); }

// Each case checks both ends of one run: the exact body that reached the server, and the three
// deltas joined into a single line on standard output.
TEST_F(VelmoraTool, StreamSendsAStreamedRequestAndPrintsTheDeltasAsOneLine) {
  server_.on("POST", "/v1/responses",
             eventStream({deltaEvent("Hel"), deltaEvent("lo"), deltaEvent(" wörld"), completedEvent("cost-1")}));
  const auto image = file("pixel.png", kPNG);
  struct Case {
    std::vector<std::string> arguments;
    json expectedBody;  // exactly what is sent
  };
  // In these initializers a list of pairs that start with a string becomes a JSON object and other
  // lists become arrays, so {"instructions"} is an array of one. Without an image the input is the
  // bare prompt; with one it is a list of two messages, the text before the image. In the third
  // case "note=a=b" is split at its first "=", which gives the variable note the value a=b.
  const Case cases[]{
      {{"stream", "Say hi"},
       {{"exclude", {"instructions"}},
        {"input", "Say hi"},
        {"instructions", ""},
        {"model", "gpt-4.1-nano"},
        {"stream", true}}},
      {{"stream", "Say hi", "--instructions", "Be brief", "--model", "gpt-4o", "--image", image},
       {{"exclude", {"instructions"}},
        {"input",
         {{{"role", "user"}, {"content", "Say hi"}},
          {{"role", "user"},
           {"content",
            {{{"type", "input_image"}, {"detail", "low"}, {"image_url", "data:image/png;base64," + base64Of(kPNG)}}}}}}},
        {"instructions", "Be brief"},
        {"model", "gpt-4o"},
        {"stream", true}}},
      // A stored template: no prompt text, model, instructions or format of the tool's; the input is the
      // images alone, none here.
      {{"stream", "--template", "pmpt_7", "--version", "3", "--var", "city=Lima", "--var", "note=a=b"},
       {{"exclude", {"instructions"}},
        {"input", json::array()},
        {"prompt", {{"id", "pmpt_7"}, {"version", "3"}, {"variables", {{"city", "Lima"}, {"note", "a=b"}}}}},
        {"stream", true}}},
  };
  // i is also the index of the case's request on the server, which holds as long as every run
  // sends exactly one. The count is asserted before the request is read.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::PrintToString(cases[i].arguments));
    const auto result = velmora(cases[i].arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The deltas carry no line break; the one at the end is the tool's.
    EXPECT_EQ(result.out, "Hello wörld\n");
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(server_.requestCount(), i + 1);
    json body = server_.requests()[i].json();
    withoutMessageTypes(body);
    EXPECT_EQ(body, cases[i].expectedBody);
  }
}

// A delta with bytes that are not UTF-8 is printed with U+FFFD in their place, and the stream succeeds.
TEST_F(VelmoraTool, StreamPrintsBytesThatAreNotUTF8AsReplacementCharacters) {
  for (const auto& pattern : testing::badUTF8Patterns()) {
    SCOPED_TRACE(pattern.name);
    // The "@" marks the place where the pattern's bytes go, so the text reads "Hel", "l", the
    // bytes, "o". The expected output has the same shape with the repaired characters in the
    // middle.
    server_.on("POST", "/v1/responses",
               eventStream({deltaEvent("Hel"), testing::withBytes(deltaEvent("l@o"), pattern.bytes),
                            completedEvent("cost-1")}));
    const auto result = velmora({"stream", "Say hi"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Hell" + pattern.repaired + "o\n");
    EXPECT_EQ(result.err, "");
  }
}

// The JSON text as it comes, or with --list only the completed objects of that list, one per line.
TEST_F(VelmoraTool, StructuredStreamPrintsTheJSONTextOrEachCompletedItemOfTheList) {
  // The cuts fall inside values ("Li" and "ma") and inside a key ("con" and "ditions"), so no
  // piece is valid JSON alone. The first day is complete in the fourth piece and the second in the
  // fifth.
  const std::vector<std::string> pieces{R"({"city":"Li)", R"(ma","days":[{"day":"M)", R"(on","conditions":"sun)",
                                        R"(ny","highCelsius":21},{"day":"Tue","con)",
                                        R"(ditions":"rain","highCelsius":18.5}]})"};
  std::vector<std::string> events;
  for (const auto& piece : pieces) events.push_back(deltaEvent(piece));
  events.push_back(completedEvent("cost-1"));
  server_.on("POST", "/v1/responses", eventStream(events));
  std::string whole;
  for (const auto& piece : pieces) whole += piece;

  struct Case {
    std::vector<std::string> options;
    std::string expectedOut;
  };
  // Without --list the pieces are printed untouched and followed by a line break. With it the
  // items are written anew, so "conditions" precedes "day" although the stream had them the other
  // way round. A list that the answer does not contain prints nothing, not even a line break, and
  // is no error.
  const Case cases[]{
      {{}, whole + "\n"},
      {{"--list", "days"},
       "{\"conditions\":\"sunny\",\"day\":\"Mon\",\"highCelsius\":21}\n"
       "{\"conditions\":\"rain\",\"day\":\"Tue\",\"highCelsius\":18.5}\n"},
      {{"--list", "weeks"}, ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::PrintToString(cases[i].options));
    std::vector<std::string> arguments{"structured", "--stream", "Forecast for Lima", "--schema", kForecastSchema};
    arguments.insert(arguments.end(), cases[i].options.begin(), cases[i].options.end());
    const auto result = velmora(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, cases[i].expectedOut);
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(server_.requestCount(), i + 1);
    const json body = server_.requests()[i].json();
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["input"], "Forecast for Lima");
    // The whole "text" object is compared, so an extra key fails the test as well as a missing
    // one.
    EXPECT_EQ(body["text"], (json{{"format",
                                   {{"type", "json_schema"},
                                    {"name", "forecast"},
                                    {"strict", true},
                                    {"schema", json::parse(readText(kForecastSchema))}}}}));
  }
}

// The stream has no separate final image: the last partial one is also the result. It is therefore
// written twice, under its own number and under the name given with --out.
TEST_F(VelmoraTool, ImageStreamWritesEachPartialImageAsItComesAndTheLastOneToTheFile) {
  // The reply is the same for all the cases, so three images arrive even where the options did not
  // ask for partial ones, and the tool has to write them all the same.
  server_.on("POST", "/v1/responses",
             eventStream({partialImageEvent(0, base64Of(picture(1))), partialImageEvent(1, base64Of(picture(2))),
                          partialImageEvent(2, base64Of(picture(3))), completedEvent("cost-1")}));
  const auto image = file("photo.png", kPNG);
  // Shared by the first and the last case, which give the same options. The size portrait is sent
  // as 1024x1536.
  const json tool{{"type", "image_generation"}, {"partial_images", 3}, {"quality", "high"}, {"size", "1024x1536"}};
  struct Case {
    std::vector<std::string> options;
    json expectedBody;
  };
  // Options that are left out differ in what is sent: quality and size become "auto", while
  // partial_images is absent from the tool. With a template, the image generation tool is sent
  // just in the case that has an image.
  const Case cases[]{
      {{"A lighthouse", "--partial-images", "3", "--quality", "high", "--size", "portrait"},
       {{"exclude", {"instructions"}},
        {"input", "A lighthouse"},
        {"instructions", ""},
        {"model", "gpt-4.1"},
        {"stream", true},
        {"tools", {tool}}}},
      {{"A lighthouse", "--transparent", "--model", "gpt-4o"},
       {{"exclude", {"instructions"}},
        {"input", "A lighthouse"},
        {"instructions", ""},
        {"model", "gpt-4o"},
        {"stream", true},
        {"tools", {{{"type", "image_generation"}, {"background", "transparent"}, {"quality", "auto"}, {"size", "auto"}}}}}},
      // A stored template without images: neither the tool nor input.
      {{"--template", "pmpt_9", "--version", "1", "--var", "subject=harbour"},
       {{"exclude", {"instructions"}},
        {"prompt", {{"id", "pmpt_9"}, {"version", "1"}, {"variables", {{"subject", "harbour"}}}}},
        {"stream", true}}},
      // With an image: the tool, and the image as the only input.
      {{"--template", "pmpt_9", "--version", "1", "--image", image, "--partial-images", "3", "--quality", "high",
        "--size", "portrait"},
       {{"exclude", {"instructions"}},
        {"input",
         {{{"role", "user"},
           {"content",
            {{{"type", "input_image"}, {"detail", "low"}, {"image_url", "data:image/png;base64," + base64Of(kPNG)}}}}}}},
        {"prompt", {{"id", "pmpt_9"}, {"variables", json::object()}, {"version", "1"}}},
        {"stream", true},
        {"tools", {tool}}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::PrintToString(cases[i].options));
    // A new name for each case, so files left by an earlier one cannot satisfy the checks below.
    const auto out = path("drawing-" + std::to_string(i) + ".png");
    std::vector<std::string> arguments{"image", "--stream", "--out", out};
    arguments.insert(arguments.end(), cases[i].options.begin(), cases[i].options.end());
    const auto result = velmora(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string expectedOut;
    // The events count from 0 and the files from 1: the event with index 0 is written to
    // drawing-0-1.png in the first case. The number goes before the extension.
    for (int number = 1; number <= 3; ++number) {
      const auto partial = path("drawing-" + std::to_string(i) + "-" + std::to_string(number) + ".png");
      // The size reported is that of the decoded bytes, not of the Base64 text in the event.
      expectedOut += "wrote " + std::to_string(picture(number).size()) + " bytes (image/png) to " + partial + "\n";
      EXPECT_EQ(readText(partial), picture(number));
    }
    expectedOut += "wrote " + std::to_string(picture(3).size()) + " bytes (image/png) to " + out + "\n";
    EXPECT_EQ(result.out, expectedOut);
    EXPECT_EQ(result.err, "");  // no progress line off a terminal
    // The third picture differs from the others in its number, so this also shows that the last
    // image won and not the first.
    EXPECT_EQ(readText(out), picture(3));
    ASSERT_EQ(server_.requestCount(), i + 1);
    json body = server_.requests()[i].json();
    withoutMessageTypes(body);
    EXPECT_EQ(body, cases[i].expectedBody);
  }
}

// A stream that fails after some pieces: they stay printed, their line is ended, then the error.
TEST_F(VelmoraTool, AStreamThatFailsKeepsWhatCameEndsItsLineAndReportsTheError) {
  // The image cases below give this file as --out. Its old content has to survive every one of
  // them, which the last line of the test checks.
  const std::string kept = file("kept.png", "an image from before");
  struct Case {
    const char* name;
    Reply reply;
    std::vector<std::string> arguments;
    std::string expectedOut;
    std::string expectedErr;  // the first line, without "velmora: "
  };
  // A line break is expected only where some text was printed before the failure; the status 500
  // has an empty output. The image command prints no text deltas, so "Drawing" does not show up
  // either. In the moderated case the marker is split over two deltas, "####MODER" and "ATED####",
  // so it can be recognized only in the joined text.
  const std::vector<Case> cases{
      {"error event after a delta",
       eventStream({deltaEvent("Half an ans"), testing::errorEvent("server_error", "The model broke down")}),
       {"stream", "Talk"},
       "Half an ans\n",
       std::string("OpenAIError.error: ") + OpenAIError::error("server_error", "The model broke down").what()},
      // The published schema's flat form: the server's own message, not a decoding error.
      {"error event, flat",
       eventStream({deltaEvent("Half an ans"), R"({"type":"error","code":"ERR_SOMETHING","message":"Something went wrong","param":null})"}),
       {"stream", "Talk"},
       "Half an ans\n",
       std::string("OpenAIError.error: ") + OpenAIError::error("ERR_SOMETHING", "Something went wrong").what()},
      {"status 500", Reply::json(500, R"({"error":{"message":"x","code":"y"}})"), {"stream", "Talk"}, "",
       "URLError.badServerResponse: "},
      // A body that ends before the answer does fails, whichever stream it is.
      {"text, cut before the answer's end", eventStream({deltaEvent("Half an ans")}), {"stream", "Talk"},
       "Half an ans\n", "URLError.networkConnectionLost: network connection lost: the answer was cut short: "},
      {"structured, cut before the answer's end", eventStream({deltaEvent(R"({"city":"Li)")}),
       {"structured", "--stream", "Forecast", "--schema", kForecastSchema}, "{\"city\":\"Li\n",
       "URLError.networkConnectionLost: "},
      {"image, cut before the answer's end", eventStream({deltaEvent("Drawing")}),
       {"image", "--stream", "x", "--out", kept}, "", "URLError.networkConnectionLost: "},
      {"an incomplete answer", eventStream({deltaEvent("Half an ans"), R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"max_output_tokens"}}})"}),
       {"stream", "Talk"}, "Half an ans\n", "OpenAIError.incompleteResponse: the answer was cut short: max_output_tokens"},
      {"no partial image",
       eventStream({completedEvent("cost-1")}),
       {"image", "--stream", "x", "--out", kept},
       "",
       std::string("OpenAIError.unableToDecodeData: ") + OpenAIError::unableToDecodeData().what()},
      {"moderated image",
       eventStream({deltaEvent("####MODER"), deltaEvent("ATED####"), completedEvent("cost-1")}),
       {"image", "--stream", "x", "--out", kept},
       "",
       std::string("OpenAIError.unsafeContent: ") + OpenAIError::unsafeContent().what()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply is set anew for each case, before the tool runs, since all of them use the same
    // path.
    server_.on("POST", "/v1/responses", c.reply);
    const auto result = velmora(c.arguments);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.out, c.expectedOut);
    // Comparing from position 0 makes this a test of the beginning alone: what follows the
    // expected text, such as the details of a lost connection, may vary.
    EXPECT_EQ(result.err.rfind("velmora: " + c.expectedErr, 0), 0U) << result.err;
  }
  // A failed stream must not leave the target empty or half written, so the file may be replaced
  // only once there is a final image.
  EXPECT_EQ(readText(kept), "an image from before");
}

// Ctrl-C while the server still streams: what came is printed (so it was printed the moment it came),
// the request is cancelled (the library's log says so), the line is ended, and the exit status is 130.
TEST_F(VelmoraTool, CtrlCDuringAStreamCancelsTheRequestAndExitsWith130) {
  const std::string kept = file("kept.png", "an image from before");
  struct Case {
    const char* name;
    std::vector<std::string> events;
    std::vector<std::string> arguments;
    // Waiting for output instead of a fixed time makes the test independent of the machine's
    // speed. It also proves that the text was printed while the stream was open, because the
    // server sends nothing more after it.
    std::string marker;  // Ctrl-C once stdout holds this
    std::string expectedOut;
  };
  // The text case gets its line break from the interruption. The list item had already ended its
  // line, so none is added, and the unfinished {"day":"Tu is dropped. The image case waits for the
  // end of the "wrote" line, by which time kept-1.png has been reported.
  const std::vector<Case> cases{
      {"text", {deltaEvent("The first"), deltaEvent(" words")}, {"stream", "Talk"}, "The first words",
       "The first words\n"},
      {"list item, before the list has closed",
       {deltaEvent(R"({"city":"Lima","days":[{"day":"Mon","conditions":"sunny","highCelsius":21})"),
        deltaEvent(R"(,{"day":"Tu)")},
       {"structured", "--stream", "Forecast", "--schema", kForecastSchema, "--list", "days"},
       "\n",
       "{\"conditions\":\"sunny\",\"day\":\"Mon\",\"highCelsius\":21}\n"},
      {"first of two partial images",
       {partialImageEvent(0, base64Of(picture(1)))},
       {"image", "--stream", "x", "--partial-images", "2", "--out", kept},
       "kept-1.png\n",
       "wrote " + std::to_string(picture(1).size()) + " bytes (image/png) to " + path("kept-1.png") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on("POST", "/v1/responses", openStream(c.events));
    std::vector<std::string> arguments = c.arguments;
    // The log line checked below, with the request's failure in it, goes to standard error with
    // this option.
    arguments.push_back("--verbose");
    const auto result = velmoraInterrupted(arguments, c.marker);
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_EQ(result.out, c.expectedOut);
    // The time that follows "failed after" differs from run to run, so the line is checked in two
    // parts around it.
    EXPECT_THAT(result.err, HasSubstr(": HTTP POST " + server_.url("/v1/responses") + ": failed after "));
    EXPECT_THAT(result.err, HasSubstr(": cancelled\n"));
    EXPECT_THAT(result.err, HasSubstr(kInterrupted));
  }
  // The partial image went to kept-1.png; the file named by --out would be written at the end of
  // the stream, which an interrupted run does not reach.
  EXPECT_EQ(readText(kept), "an image from before");
}

// The same commands run with a provider that sends nothing. Some of them succeed with a fixed or
// empty answer and others fail with status 1, but the note comes first in either case.
TEST_F(VelmoraTool, TheOfflinePlaceholderAnswersThroughTheFacadeWithoutAKeyOrARequest) {
  const std::string schemaFile = VELMORA_EXAMPLES_DIR "/weather.schema.json";
  const std::string kNotImplemented =
      std::string("velmora: GeminiError.notImplemented: ") + LLM::GeminiError::notImplemented().what() + "\n";
  // Said first, every time, so that nobody takes the answer for Gemini's.
  const std::string kPlaceholder =
      "velmora: note: --provider gemini is the offline placeholder, not Gemini: it sends nothing and answers every "
      "prompt \"Hello World\"\n";
  struct Case {
    std::vector<std::string> arguments;
    int expectedExit;
    std::string expectedOut;
    std::string expectedInErr;
  };
  // The streamed commands get no deltas and still end their line, hence the lone "\n" with status
  // 0. prompt --stream differs: it prints the whole answer. structured fails without --stream and
  // succeeds with it, while image fails both ways, with different messages.
  const Case cases[]{
      {{"prompt", "Hi"}, 0, "Hello World\n", ""},
      {{"prompt", "Hi", "--json"}, 0, json{{"answer", "Hello World"}}.dump(2) + "\n", ""},
      {{"prompt", "Hi", "--stream"}, 0, "Hello World\n", ""},  // it answers at once, whole
      {{"stream", "Hi"}, 0, "\n", ""},
      {{"stream", "--template", "pmpt_1", "--version", "1"}, 0, "\n", ""},
      {{"structured", "--stream", "Hi", "--schema", schemaFile}, 0, "\n", ""},
      {{"structured", "Hi", "--schema", schemaFile}, 1, "", kNotImplemented},
      {{"image", "Hi", "--out", path("none.png")}, 1, "", "velmora: the provider sent no image\n"},
      {{"image", "--stream", "Hi", "--out", path("none.png")}, 1, "", kNotImplemented},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    std::vector<std::string> arguments = c.arguments;
    // The provider is given after the command's own arguments here, so the option has to be
    // accepted in that place too.
    arguments.insert(arguments.end(), {"--provider", "gemini"});
    // std::nullopt stands for a variable that is not set, in contrast to one that is set to an
    // empty text.
    const auto result = velmora(arguments, {{"OPENAI_API_KEY", std::nullopt}});
    EXPECT_EQ(result.exitCode, c.expectedExit) << result.err;
    EXPECT_EQ(result.out, c.expectedOut);
    // This has to be an ASSERT: if the output were shorter than the note, the substr below would
    // start past its end and throw.
    ASSERT_EQ(result.err.substr(0, kPlaceholder.size()), kPlaceholder);
    const auto rest = result.err.substr(kPlaceholder.size());
    // An empty expectation means that nothing may follow the note. HasSubstr would not do for
    // this, as an empty string is found in every text.
    if (c.expectedInErr.empty()) {
      EXPECT_EQ(rest, "");
    } else {
      EXPECT_THAT(rest, HasSubstr(c.expectedInErr));
    }
  }
  EXPECT_EQ(server_.requestCount(), 0U);
}

// Each line breaks one rule of the command line, and the message has to name the option or value
// at fault. The rules are checked before anything is sent.
TEST_F(VelmoraTool, AWrongStreamCommandLineIsAUsageErrorThatSendsNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expectedInErr;
  };
  // Some options depend on others, such as --template and --version, which need each other, and
  // some exclude each other, such as a prompt and --template. For --var the name may not be empty,
  // so "=1" is refused, and a name may not come twice. For --partial-images 0 and 4 are refused,
  // whereas 2 and 3 are accepted in the tests above.
  const Case cases[]{
      {{"stream"}, "the prompt is empty"},
      {{"stream", "--template", "pmpt_1"}, "--template requires --version"},
      {{"stream", "--version", "1", "x"}, "--version requires --template"},
      {{"stream", "x", "--var", "a=1"}, "--var requires --template"},
      {{"stream", "--template", "p", "--version", "1", "--var", "novalue"}, "\"novalue\" is not NAME=VALUE"},
      {{"stream", "--template", "p", "--version", "1", "--var", "=1"}, "\"=1\" is not NAME=VALUE"},
      {{"stream", "--template", "p", "--version", "1", "--var", "a=1", "--var", "a=2"},
       "--var: the variable a is given twice"},
      {{"stream", "x", "--template", "p", "--version", "1"}, "excludes"},
      {{"stream", "x", "--list", "days"}, "--list requires --template"},
      {{"image", "x", "--out", path("o.png"), "--model", "gpt-4o"}, "--model requires --stream"},
      {{"structured", "x", "--schema", kForecastSchema, "--stream", "--json"}, "excludes"},
      {{"structured", "x", "--schema", kForecastSchema, "--list", "days"}, "--list requires --stream"},
      {{"image", "x", "--out", path("o.png"), "--partial-images", "2"}, "--partial-images requires --stream"},
      {{"image", "x", "--out", path("o.png"), "--stream", "--partial-images", "4"}, "--partial-images"},
      {{"image", "x", "--out", path("o.png"), "--stream", "--partial-images", "0"}, "--partial-images"},
      {{"image", "--out", path("o.png"), "--template", "p", "--version", "1"}, "--template requires --stream"},
      {{"image", "x", "--out", "-", "--stream"}, "--out -: --stream writes files; give --out FILE"},
      {{"prompt", "x", "--provider", "claude"}, "--provider"},
      {{"moderate", "--text", "x", "--provider", "gemini"}, "moderate: only OpenAI moderates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const auto result = velmora(c.arguments);
    // Status 2 is for a wrong command line; a request that fails gives 1 and an interrupted one
    // 130.
    EXPECT_EQ(result.exitCode, 2);
    // Messages go to standard error alone, so a script that reads the output does not take an
    // error for an answer.
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr(c.expectedInErr));
  }
  // The count covers the whole table, so a single request from one of its lines fails the test.
  EXPECT_EQ(server_.requestCount(), 0U);
}

}  // namespace
}  // namespace velmora
