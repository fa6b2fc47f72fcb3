/*
 * Checks how JSON replies become Response records, how answer text is gathered and decoded from
 * them, and what processReply does with a cost token and a refusal. Small string builders assemble
 * reply bodies, which decode turns into records for the direct tests. The ResponsesSubmit fixture
 * sends the same bodies through a local server, so the request, the decoding and the processing
 * run in sequence. Throughout, the cost token goes to the provider before the refusal check, and
 * an error from an earlier step keeps the later ones from running.
 */
#include "velmora/rest/responses_response.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/counting_provider.hpp"
#include "testing/local_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/reference_files.hpp"
#include "testing/spoilt_integers.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/rest/responses_request.hpp"

namespace velmora::LLM {
namespace {

using Response = OpenAI::Responses::Response;
using Status = Response::Status;
using ContentType = Response::Output::Content::ContentType;

// Checked at compile time: if Response stops meeting either concept, this test file no longer
// builds, whatever the tests below would say.
static_assert(OpenAIResponse<Response>);
static_assert(HasPostProcessing<Response, OpenAI::Responses::Request>);

// A response body around the given output items (and extra top-level keys).
std::string responseBody(const std::string& output, const std::string& extra = "") {
  // extra is pasted in directly before the "output" key, so when it isn't empty it must end with a
  // comma, as in "cost_token":"ct_1", and output must be the text of a whole JSON array. The usage
  // block is fixed at 1 input, 2 output and 3 total tokens; tests that need another usage build
  // their own body.
  return R"({"id":"resp_1","status":"completed","model":"gpt-4o-mini",)" + extra + R"("output":)" + output +
         R"(,"usage":{"input_tokens":1,"input_tokens_details":{"cached_tokens":0},"output_tokens":2,)"
         R"("output_tokens_details":{"reasoning_tokens":0},"total_tokens":3}})";
}

// Malformed text fails in parse and a wrong shape fails in get. Exceptions the library raises in
// either step derive from nlohmann::json::exception, which is what the rejection tests expect.
Response decode(const std::string& body) { return nlohmann::json::parse(body).get<Response>(); }

// A null status leaves the key out altogether instead of writing "status":null, which gives the
// tests an item with no status. entries must be a complete JSON array, since it is inserted as it
// stands.
std::string message(const char* status, const std::string& entries) {
  return std::string(R"({"id":"msg","type":"message",)") +
         (status ? std::string(R"("status":")") + status + "\"," : "") + R"("content":)" + entries + "}";
}

// value goes between the quotes unescaped, so a caller whose text holds quotes must write them as
// \" itself, as the count example further down does.
std::string text(const char* value) {
  return std::string(R"({"type":"output_text","annotations":[],"text":")") + value + "\"}";
}
const std::string refusal = R"({"type":"refusal","refusal":"I can't help with that."})";
const std::string reasoning = R"({"id":"rs_1","type":"reasoning","summary":[]})";

std::string readReference(const std::string& name) { return testing::readReferenceFile("recorded-streams/" + name); }

// The two output items differ on purpose: the message has a status and content, while the
// reasoning item has neither key and must decode to empty optionals instead of failing.
TEST(ResponsesResponse, DecodesEveryField) {
  const auto response = decode(responseBody(
      "[" + message("completed", "[" + text("Hi") + "," + refusal + "]") + "," + reasoning + "]",
      R"("cost_token":"ct_1","error":{"code":"c","message":"m"},)"
      R"("incomplete_details":{"reason":"max_output_tokens"},)"));
  EXPECT_EQ(response.id, "resp_1");
  EXPECT_EQ(response.status, Status::completed);
  EXPECT_EQ(response.model, "gpt-4o-mini");
  // The size checks are ASSERTs because the indexing below would run past the end of a shorter
  // vector.
  ASSERT_EQ(response.output.size(), 2u);
  EXPECT_EQ(response.output[0].id, "msg");
  EXPECT_EQ(response.output[0].type, "message");
  EXPECT_EQ(response.output[0].status, Status::completed);
  ASSERT_TRUE(response.output[0].content.has_value());
  ASSERT_EQ(response.output[0].content->size(), 2u);
  EXPECT_EQ((*response.output[0].content)[0].type, ContentType::outputText);
  EXPECT_EQ((*response.output[0].content)[0].text, "Hi");
  EXPECT_EQ((*response.output[0].content)[0].annotations, std::vector<Response::Output::Content::Annotation>{});
  EXPECT_EQ((*response.output[0].content)[1].type, ContentType::refusal);
  EXPECT_EQ((*response.output[0].content)[1].refusal, "I can't help with that.");
  EXPECT_EQ(response.output[1].id, "rs_1");
  EXPECT_EQ(response.output[1].type, "reasoning");
  EXPECT_FALSE(response.output[1].status.has_value());
  EXPECT_FALSE(response.output[1].content.has_value());
  // The extra parentheses keep the commas inside the braces from being read as separators between
  // macro arguments.
  EXPECT_EQ(response.error, (Response::ResponseError{"c", "m"}));
  EXPECT_EQ(response.incompleteDetails, (Response::IncompleteDetails{"max_output_tokens"}));
  EXPECT_EQ(response.usage, (Response::Usage{1, {0}, 2, {0}, 3}));
  EXPECT_EQ(response.costToken, "ct_1");
}

// Each row changes one thing about a body that would otherwise decode, so a failing row points at
// the key concerned. Null and missing are separate rows because a decoder can treat them
// differently: a null error is accepted, a null usage is not.
TEST(ResponsesResponse, RequiredAndOptionalKeys) {
  struct Case {
    const char* name;
    std::string body;
    bool decodes;
  };
  const std::string usage =
      R"({"input_tokens":1,"input_tokens_details":{"cached_tokens":0},"output_tokens":2,)"
      R"("output_tokens_details":{"reasoning_tokens":0},"total_tokens":3})";
  // responseBody always writes a valid usage block, so rows that spoil usage need this smaller
  // body with the value left open.
  const auto withUsage = [](const std::string& value) {
    return R"({"id":"r","status":"completed","model":"m","output":[],"usage":)" + value + "}";
  };
  // Unknown keys are ignored, but unknown enumeration strings are errors: an extra "billing"
  // object decodes, while a top-level status "queued" or a content type "output_audio" does not.
  const std::vector<Case> cases{
      {"empty output", responseBody("[]"), true},
      {"optional keys null", responseBody("[]", R"("cost_token":null,"error":null,"incomplete_details":null,)"), true},
      {"unknown keys", responseBody("[]", R"("object":"response","billing":{"payer":"developer"},)"), true},
      {"every status",
       responseBody("[" + message("in_progress", "[]") + "," + message("failed", "[]") + "," +
                    message("incomplete", "[]") + "]"),
       true},
      {"item without status or content", responseBody(R"([{"id":"x"}])"), true},
      {"annotations with optional keys",
       responseBody(
           "[" +
           message("completed",
                   R"([{"type":"output_text","annotations":[{"type":"url_citation","url":"https://a.example"},{}]}])") +
           "]"),
       true},
      {"unknown top-level status", R"({"id":"r","status":"queued","model":"m","output":[],"usage":)" + usage + "}",
       false},
      {"unknown item status", responseBody("[" + message("searching", "[]") + "]"), false},
      {"unknown content type", responseBody("[" + message("completed", R"([{"type":"output_audio"}])") + "]"), false},
      {"content without type", responseBody("[" + message("completed", R"([{"text":"x"}])") + "]"), false},
      {"item without id", responseBody(R"([{"status":"completed"}])"), false},
      {"usage null", withUsage("null"), false},
      {"usage missing", R"({"id":"r","status":"completed","model":"m","output":[]})", false},
      {"input_tokens_details missing",
       withUsage(
           R"({"input_tokens":1,"output_tokens":2,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":3})"),
       false},
      {"cached_tokens null",
       withUsage(R"({"input_tokens":1,"input_tokens_details":{"cached_tokens":null},"output_tokens":2,)"
                 R"("output_tokens_details":{"reasoning_tokens":0},"total_tokens":3})"),
       false},
      {"total_tokens a string",
       withUsage(R"({"input_tokens":1,"input_tokens_details":{"cached_tokens":0},"output_tokens":2,)"
                 R"("output_tokens_details":{"reasoning_tokens":0},"total_tokens":"3"})"),
       false},
      {"id null", R"({"id":null,"status":"completed","model":"m","output":[],"usage":)" + usage + "}", false},
      {"model missing", R"({"id":"r","status":"completed","output":[],"usage":)" + usage + "}", false},
      {"output missing", R"({"id":"r","status":"completed","model":"m","usage":)" + usage + "}", false},
      {"error without message", responseBody("[]", R"("error":{"code":"c"},)"), false},
      {"incomplete_details without reason", responseBody("[]", R"("incomplete_details":{},)"), false},
      {"annotations not objects",
       responseBody("[" + message("completed", R"([{"type":"output_text","annotations":[1]}])") + "]"), false},
      {"not an object", "[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.decodes) {
      EXPECT_NO_THROW(decode(c.body));
    } else {
      // The base class is expected because the causes differ: a missing key and a value of the
      // wrong type raise different nlohmann exception classes.
      EXPECT_THROW(decode(c.body), nlohmann::json::exception);
    }
  }
}

TEST(ResponsesResponse, EveryTokenCountMustBeASigned64BitInteger) {
  // One valid document is the starting point, and the JSON pointers name the five counts to be
  // spoilt. The copies come back with a name for the trace, so a failure shows which count was
  // wrongly accepted.
  const auto valid = nlohmann::json::parse(responseBody("[]"));
  for (const auto& [name, body] : testing::withEachIntegerSpoilt(
           valid, {"/usage/input_tokens", "/usage/input_tokens_details/cached_tokens", "/usage/output_tokens",
                   "/usage/output_tokens_details/reasoning_tokens", "/usage/total_tokens"})) {
    SCOPED_TRACE(name);
    EXPECT_THROW(body.get<Response>(), nlohmann::json::exception);
  }
  // The upper bound itself must survive exactly. A detour through double would show here, since
  // 9223372036854775807 has no exact double representation.
  auto largest = valid;
  largest["usage"]["total_tokens"] = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(largest.get<Response>().usage.totalTokens, std::numeric_limits<std::int64_t>::max());
}

// Pins the joining rule: text from completed items is concatenated in order with no separator, so
// A and B in one item and C in the next give ABC. Spaces are kept, as " x " shows, and with
// nothing to collect the result is an empty string, not an error.
TEST(ResponsesResponse, CollectsTheTextOfCompletedOutput) {
  struct Case {
    const char* name;
    std::string output;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"no output", "[]", ""},
      {"entries and items joined with nothing between",
       "[" + message("completed", "[" + text("A") + "," + text("B") + "]") + "," +
           message("completed", "[" + text("C") + "]") + "]",
       "ABC"},
      {"items not completed are skipped",
       "[" + message(nullptr, "[" + text("none") + "]") + "," + message("in_progress", "[" + text("running") + "]") +
           "," + message("failed", "[" + text("failed") + "]") + "," + message("incomplete", "[" + text("cut") + "]") +
           "," + message("completed", "[" + text("kept") + "]") + "]",
       "kept"},
      {"refusals and entries without text add nothing",
       "[" + message("completed", "[" + refusal + R"(,{"type":"output_text"},)" + text(" x ") + "]") + "]", " x "},
      {"reasoning item before the message",
       "[" + reasoning + "," + message("completed", "[" + text("answer") + "]") + "]", "answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(responseBody(c.output)).allCompletedTextOutput(), c.expected);
  }
}

// Stands for a type supplied by the calling program. It needs nothing but the from_json below,
// which nlohmann finds by argument-dependent lookup, so the two must stay in the same namespace.
struct Counter {
  std::int64_t count = 0;
};
// at() raises a type_error when the value isn't an object, for example [1], and the wrong-shape
// check below relies on that.
void from_json(const nlohmann::json& json, Counter& counter) { counter.count = json.at("count").get<std::int64_t>(); }

TEST(ResponsesResponse, DecodesTheAnswerAsTheHostsType) {
  // The JSON is split over two entries, {"count": and 42}, and neither half parses alone. Getting
  // 42 therefore proves that the text is joined before it is decoded. The backslashes in the raw
  // string are removed when the outer body is parsed.
  const auto answer =
      decode(responseBody("[" + message("completed", "[" + text(R"({\"count\":)") + "," + text("42}") + "]") + "]"));
  EXPECT_EQ(answer.decodedOutput<Counter>().count, 42);
  EXPECT_EQ(answer.decodedOutput<nlohmann::json>(), nlohmann::json({{"count", 42}}));

  // No completed text: the parser's own error for empty input.
  const auto empty = decode(responseBody("[" + message("in_progress", "[" + text("{}") + "]") + "]"));
  // The item does hold valid JSON, {}, but its status is in_progress, so its text is not collected
  // and the parser sees empty input.
  EXPECT_THROW(empty.decodedOutput<Counter>(), nlohmann::json::parse_error);
  // Text that is JSON of another shape: the decoder's error, unchanged.
  const auto other = decode(responseBody("[" + message("completed", "[" + text("[1]") + "]") + "]"));
  EXPECT_THROW(other.decodedOutput<Counter>(), nlohmann::json::type_error);

  // Text that is not UTF-8 (a record built in code) cannot be decoded at all.
  Response invalid = decode(responseBody("[]"));
  // The byte 0xff can't occur in UTF-8, and the JSON parser would already reject it in a reply
  // body, so the item is added to a decoded record instead.
  invalid.output.push_back(
      {"m", Status::completed, std::vector{Response::Output::Content{ContentType::outputText, "{\xff}", {}, {}}},
       "message", std::nullopt});
  try {
    invalid.decodedOutput<Counter>();
    // FAIL records the failure and returns without throwing, so the catch below can't swallow it.
    FAIL() << "expected unableToDecodeData";
  } catch (const OpenAIError& error) {
    EXPECT_EQ(error, OpenAIError::unableToDecodeData());
  }
}

// An answer nested far deeper than any stack allows recursion for reaches the caller whole.
TEST(ResponsesResponse, DecodesADeeplyNestedAnswerAsJSON) {
  // The text is this many opening brackets followed by as many closing ones, 400,000 characters in
  // all.
  constexpr std::size_t depth = 200'000;
  Response nested = decode(responseBody("[]"));
  nested.output.push_back({"m", Status::completed,
                           std::vector{Response::Output::Content{
                               ContentType::outputText, std::string(depth, '[') + std::string(depth, ']'), {}, {}}},
                           "message", std::nullopt});
  const auto json = nested.decodedOutput<nlohmann::json>();
  // Counting starts at 1 for the outermost array and adds one for each step inwards until an empty
  // array is reached, so [[]] gives 2. The walk uses a pointer because dumping or comparing the
  // value would recurse through every level.
  std::size_t levels = 1;
  for (const auto* level = &json; !level->empty(); level = &level->front()) ++levels;
  EXPECT_EQ(levels, depth);
}

TEST(ResponsesResponse, DecodesRecordedAnswersOfTheRealAPI) {
  // This local hides the text() helper for the rest of the test, so the helper can't be called
  // below it.
  const auto text = decode(readReference("response-text-gpt-4o-mini.json"));
  EXPECT_EQ(text.model, "gpt-4o-mini-2024-07-18");
  EXPECT_EQ(
      text.allCompletedTextOutput(),
      "I can't provide real-time updates, but you can easily check the current weather in San Francisco using a "
      "weather website or app. Typically, San Francisco has cool, foggy summers and mild winters, so it's good to "
      "be prepared for variable weather!");
  EXPECT_EQ(text.usage, (Response::Usage{14, {0}, 50, {0}, 64}));
  EXPECT_FALSE(text.costToken.has_value());

  const auto reasoned = decode(readReference("response-reasoning-o3-mini.json"));
  // The first item is the reasoning, which has no content, so the answer has to come from the
  // second. Collecting text must pass over the first item without failing.
  ASSERT_EQ(reasoned.output.size(), 2u);
  EXPECT_FALSE(reasoned.output[0].content.has_value());
  const auto answer = reasoned.allCompletedTextOutput();
  EXPECT_THAT(answer,
              ::testing::StartsWith("Here's a step-by-step method that many consider the best way to fold a burrito"));
  EXPECT_THAT(answer, ::testing::EndsWith("Enjoy your perfect, neatly folded burrito!"));
  EXPECT_EQ(answer.find("Explaining burrito folding"), std::string::npos);  // the reasoning summary is not answer text
  EXPECT_EQ(reasoned.usage.outputTokensDetails.reasoningTokens, 128);

  const auto structured = decode(readReference("response-structured-output-gpt-4o-mini.json"));
  EXPECT_EQ(structured.allCompletedTextOutput(),
            R"({"animal_data_list":["Lion","Elephant","Giraffe","Kangaroo","Penguin"]})");
  EXPECT_EQ(structured.decodedOutput<nlohmann::json>()["animal_data_list"].size(), 5u);
}

// Empty optionals are left out of the output, not written as null: the item has no status key and
// the annotation shows just its type and url. The exact strings are stable because nlohmann::json
// keeps object keys sorted, whatever order the fields are set in.
TEST(ResponsesResponse, EncodesTheRecordsItCanWriteBack) {
  const Response::Output output{
      "msg", std::nullopt,
      std::vector{Response::Output::Content{
          ContentType::refusal, std::nullopt,
          std::vector<Response::Output::Content::Annotation>{{"t", std::nullopt, "u"}}, "no"}},
      "message", std::nullopt};
  EXPECT_EQ(nlohmann::json(output).dump(),
            R"({"content":[{"annotations":[{"type":"t","url":"u"}],"refusal":"no","type":"refusal"}],"id":"msg",)"
            R"("type":"message"})");
  EXPECT_EQ(nlohmann::json(Response::Usage{1, {2}, 3, {4}, 5}).dump(),
            R"({"input_tokens":1,"input_tokens_details":{"cached_tokens":2},"output_tokens":3,)"
            R"("output_tokens_details":{"reasoning_tokens":4},"total_tokens":5})");
  EXPECT_EQ(nlohmann::json(Response::ResponseError{"c", "m"}).dump(), R"({"code":"c","message":"m"})");
  EXPECT_EQ(nlohmann::json(Response::IncompleteDetails{"r"}).dump(), R"({"reason":"r"})");
  // Encoding and decoding again must give an equal record, so a key name changed on one side alone
  // fails here.
  const auto usage = nlohmann::json(Response::Usage{1, {2}, 3, {4}, 5}).get<Response::Usage>();
  EXPECT_EQ(usage, (Response::Usage{1, {2}, 3, {4}, 5}));
  EXPECT_EQ(nlohmann::json(output).get<Response::Output>(), output);
}

TEST(ResponsesResponse, EnumerationsConvertToAndFromTheirRawStrings) {
  EXPECT_EQ(rawValue(Status::inProgress), "in_progress");
  EXPECT_EQ(fromRawValue<Status>("incomplete"), Status::incomplete);
  // An unknown string gives an empty optional here, whereas the same kind of value inside a reply
  // body makes decoding throw.
  EXPECT_EQ(fromRawValue<Status>("cancelled"), std::nullopt);
  EXPECT_EQ(rawValue(ContentType::outputText), "output_text");
  EXPECT_EQ(fromRawValue<ContentType>("refusal"), ContentType::refusal);
}

// The provider side of the reply processing.
using RecordingProvider = testing::CountingProvider;

// The rows fix how far the refusal check looks: the first entry of the first item. A refusal
// behind a text entry, in a later item or behind a reasoning item passes, while one in the first
// place counts even if its item is incomplete. Empty lists must pass without an error.
TEST(ResponsesResponse, ProcessingHandsTheCostTokenOnThenLooksForARefusal) {
  struct Case {
    const char* name;
    std::string output;
    bool refused;
  };
  const std::vector<Case> cases{
      {"answer", "[" + message("completed", "[" + text("ok") + "]") + "]", false},
      {"refusal first", "[" + message("completed", "[" + refusal + "," + text("ok") + "]") + "]", true},
      {"refusal not first", "[" + message("completed", "[" + text("ok") + "," + refusal + "]") + "]", false},
      {"refusal in a later item",
       "[" + message("completed", "[" + text("ok") + "]") + "," + message("completed", "[" + refusal + "]") + "]",
       false},
      {"reasoning first", "[" + reasoning + "," + message("completed", "[" + refusal + "]") + "]", false},
      {"no output", "[]", false},
      {"empty first content list", "[" + message("completed", "[]") + "]", false},
      {"refusal in an item that is not completed", "[" + message("incomplete", "[" + refusal + "]") + "]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log capture and the provider are new for each row, so the checks at the end see one
    // row's token and log lines, not a running total.
    testing::LogCapture capture;
    RecordingProvider provider;
    const auto response = decode(responseBody(c.output, R"("cost_token":"ct_42",)"));
    if (c.refused) {
      try {
        response.processReply(provider);
        // ADD_FAILURE lets the test go on, where FAIL would return and skip the token check and
        // the remaining rows.
        ADD_FAILURE() << "expected unsafeContent";
      } catch (const OpenAIError& error) {
        EXPECT_EQ(error, OpenAIError::unsafeContent());
      }
    } else {
      EXPECT_NO_THROW(response.processReply(provider));
    }
    EXPECT_EQ(provider.costTokens(), std::vector<std::string>{"ct_42"});  // also when refused
    EXPECT_TRUE(capture.messages("Assert").empty());
  }
}

TEST(ResponsesResponse, ProcessingWithoutCostTokenLogsASoftAssertion) {
  testing::LogCapture capture;
  RecordingProvider provider;
  // The body has no cost_token. That is reported in the log and not thrown, so the call returns
  // normally while the provider receives nothing.
  decode(responseBody("[" + message("completed", "[" + text("ok") + "]") + "]")).processReply(provider);
  EXPECT_TRUE(provider.costTokens().empty());
  // The whole line has to match the pattern below. The failure number and the source line are left
  // open as [0-9]+ because both change with the run or with edits to the source.
  const auto lines = capture.messages("Assert");
  ASSERT_EQ(lines.size(), 1u);
  // The source path is relative to the source tree: no folder of the build machine.
  EXPECT_THAT(
      lines[0],
      ::testing::MatchesRegex(
          R"(#Assert \*\*\* Assertion failure #[0-9]+: process\(data:response:request:authorizationProvider:\) )"
          R"(src/rest/responses_response\.cpp:[0-9]+ Warning! No cost token received in response\.)"));

  // Refused all the same.
  EXPECT_THROW(decode(responseBody("[" + message("completed", "[" + refusal + "]") + "]")).processReply(provider),
               OpenAIError);
}

TEST(ResponsesResponse, ProcessingStopsAtTheProvidersError) {
  RecordingProvider provider;
  provider.refuseCostTokensWith("quota store down");
  // The reply carries both a token and a refusal, so two errors are possible. The provider's must
  // win, as the token is handed over first.
  const auto refused =
      decode(responseBody("[" + message("completed", "[" + refusal + "]") + "]", R"("cost_token":"ct",)"));
  // The inner catch checks the message and then rethrows, because EXPECT_THROW looks at the type
  // alone and needs the exception to leave the statement.
  EXPECT_THROW(
      try { refused.processReply(provider); } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "quota store down");
        throw;
      },
      std::runtime_error);
  // The provider notes the token before it throws, so the refused token is still listed.
  EXPECT_EQ(provider.costTokens(), std::vector<std::string>{"ct"});
}

// A prompt variable whose encoding fails.
struct Unwritable {};
// A type of its own lets the submit test tell that the encoder's error reached the caller
// unchanged, not wrapped or replaced by another.
struct UnwritableError : std::runtime_error {
  UnwritableError() : std::runtime_error("cannot write") {}
};
void to_json(nlohmann::json&, const Unwritable&) { throw UnwritableError(); }

// The same processing, run by the transport on a real reply.
class ResponsesSubmit : public ::testing::Test {
 protected:
  // Must be called before submit(), since it registers the reply that the local server gives on
  // this path.
  void answer(const std::string& body, int status = 200) {
    server.on("POST", "/v1/responses", testing::Reply::json(status, body));
  }
  Response submit() { return OpenAI::submit<Response>(request, provider); }

  // server has to stay declared before request: members are initialised in declaration order, and
  // the initialiser of request asks server for its URL.
  testing::LocalServer server;
  RecordingProvider provider;
  // The lambda runs at once, for each test's own fixture object, so a test may change request
  // without affecting the others.
  OpenAI::Responses::Request request = [this] {
    OpenAI::Responses::Request r(Authorization::apiKey("sk-test"), OpenAI::Model::gpt41nano);
    r.input = OpenAI::Responses::Input::string("Hello");
    r.exclude = std::vector{OpenAI::Responses::Request::Exclude::instructions};
    r.endpoint = URL(server.url("/v1/responses"));
    return r;
  }();
};

// Runs the whole path: one request is sent, its reply is decoded and the token reaches the
// provider exactly once.
TEST_F(ResponsesSubmit, ReportsTheCostTokenOnce) {
  testing::LogCapture capture;
  answer(responseBody("[" + message("completed", "[" + text("Hi there") + "]") + "]", R"("cost_token":"ct_7",)"));
  EXPECT_EQ(submit().allCompletedTextOutput(), "Hi there");
  EXPECT_EQ(provider.costTokens(), std::vector<std::string>{"ct_7"});
  EXPECT_TRUE(capture.messages("Assert").empty());
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  // The body is compared as exact text, so a new or renamed key fails here. "stream":false appears
  // although the fixture doesn't set it.
  EXPECT_EQ(received[0].body, R"({"exclude":["instructions"],"input":"Hello","model":"gpt-4.1-nano","stream":false})");
}

TEST_F(ResponsesSubmit, WithoutCostTokenLogsTheSoftAssertionAndReturns) {
  testing::LogCapture capture;
  // This recorded reply has no cost token, as the decoding test for the same file confirms, so it
  // takes the soft assertion path and is still returned to the caller.
  answer(readReference("response-text-gpt-4o-mini.json"));
  EXPECT_EQ(submit().id, "resp_689a0b2545288193953c892439b42e2800b2e36c65a1fd4b");
  EXPECT_TRUE(provider.costTokens().empty());
  const auto lines = capture.messages("Assert");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr(": process(data:response:request:authorizationProvider:) "));
  EXPECT_THAT(lines[0], ::testing::EndsWith(" Warning! No cost token received in response."));
}

TEST_F(ResponsesSubmit, ARefusalFailsTheCallAfterTheCostTokenIsReported) {
  // The refusal is the first entry of the first item, the place where the check finds it. The
  // caller gets the error and no Response, yet the token must already have been reported.
  answer(responseBody("[" + message("completed", "[" + refusal + "]") + "]", R"("cost_token":"ct_8",)"));
  try {
    submit();
    FAIL() << "expected unsafeContent";
  } catch (const OpenAIError& error) {
    EXPECT_EQ(error, OpenAIError::unsafeContent());
  }
  EXPECT_EQ(provider.costTokens(), std::vector<std::string>{"ct_8"});
}

TEST_F(ResponsesSubmit, TheProvidersErrorEndsTheCall) {
  provider.refuseCostTokensWith("quota store down");
  // The refusal is in the body so that a check made in the wrong order would show up as a
  // different error.
  answer(responseBody("[" + message("completed", "[" + refusal + "]") + "]", R"("cost_token":"ct_9",)"));
  EXPECT_THROW(submit(), std::runtime_error);  // not unsafeContent: the refusal check never ran
  EXPECT_EQ(provider.costTokens(), std::vector<std::string>{"ct_9"});
}

TEST_F(ResponsesSubmit, ABodyThatIsNoResponseFailsWithTheDecodersError) {
  // The body holds a cost token, but the unknown content type makes decoding fail first.
  // Processing needs a decoded Response, so the provider must not see the token.
  answer(responseBody("[" + message("completed", R"([{"type":"output_image"}])") + "]", R"("cost_token":"ct",)"));
  EXPECT_THROW(submit(), nlohmann::json::exception);
  EXPECT_TRUE(provider.costTokens().empty());
}

TEST_F(ResponsesSubmit, ARequestThatCannotBeEncodedSendsNothing) {
  // The variable holds a value whose to_json throws, so building the request body fails before
  // anything can be sent.
  request.prompt = OpenAI::Responses::Request::Prompt(
      "p", std::nullopt, OpenAI::Responses::Request::Prompt::Variables::Encodable{{"v", Unwritable{}}});
  // A valid reply is registered all the same, so a request sent by mistake would be answered and
  // counted instead of failing for lack of a route.
  answer(responseBody("[]", R"("cost_token":"ct",)"));
  EXPECT_THROW(submit(), UnwritableError);
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(provider.costTokens().empty());
}

}  // namespace
}  // namespace velmora::LLM
