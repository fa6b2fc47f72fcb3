/*
 * Runs the text, structured, image and submit operations of OpenAI against an HTTP server in the
 * same process, so that real requests are built, sent and decoded. A test registers a canned
 * reply, calls an operation, then compares the returned value or error, the recorded request, and
 * what the counting provider was asked for and told. The Prompting fixture ties these together by
 * pointing the base URL at its server for the life of the test. Builder functions near the top
 * produce the reply bodies, and a table of operations lets several tests put the same demand on
 * all the entry points in it. The last test uses no server and checks the process-wide values
 * under concurrent access.
 */
#include "velmora/openai/openai.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/counting_provider.hpp"
#include "testing/local_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/reference_files.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "velmora/openai/base_url.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/openai/openai_error.hpp"
#include "velmora/rest/generations.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/rest/responses_response.hpp"
#include "velmora/support/base64.hpp"
#include "velmora/support/url_error.hpp"

namespace velmora::LLM {
// Result types of the tests' own (outside the anonymous namespace: from_json must have linkage).
namespace openai_test_records {

// Serves both directions of a typed prompt: the static functions supply the format name, fallback
// instructions and schema of the request, and from_json turns the answer text back into a value.
// Equality is defaulted so that tests can compare whole cities.
struct City {
  std::string name;
  std::int64_t population = 0;

  static std::string schemaName() { return "city"; }
  static std::string defaultInstructions() { return "Name one city."; }
  static Schema schema() {
    using PropertyType = Schema::PropertyType;
    // The property names here, the required list and the keys read in from_json must stay the same
    // three ways, or the request would ask for an object that the decoder cannot read.
    return Schema(PropertyType::object(
        std::map<std::string, Schema>{{"name", Schema(PropertyType::string())},
                                      {"population", Schema(PropertyType::integer())}},
        std::vector<std::string>{"name", "population"}, Schema::degenerateFalse()));
  }
  friend bool operator==(const City&, const City&) = default;
};
// Found by argument-dependent lookup, so it has to stay in the namespace of City. Using at() makes
// a missing key throw json::out_of_range, which the test of undecodable answers expects;
// operator[] would not give that error.
void from_json(const nlohmann::json& json, City& city) {
  city.name = json.at("name").get<std::string>();
  city.population = json.at("population").get<std::int64_t>();
}

// The shape of the recorded structured answer.
struct AnimalList {
  std::vector<std::string> animals;

  static std::string schemaName() { return "data_list"; }
  static std::string defaultInstructions() { return "List five animals."; }
  static Schema schema() {
    using PropertyType = Schema::PropertyType;
    // The wire key is animal_data_list, dictated by the recorded reply, while the member is called
    // animals; from_json bridges the two names.
    return Schema(PropertyType::object(
        std::map<std::string, Schema>{{"animal_data_list", Schema(PropertyType::array(Schema(PropertyType::string())))}},
        std::vector<std::string>{"animal_data_list"}, Schema::degenerateFalse()));
  }
};
// Takes the whole list or throws: a missing key, a value that is no array or an element that is no
// string leaves by exception.
void from_json(const nlohmann::json& json, AnimalList& list) {
  list.animals = json.at("animal_data_list").get<std::vector<std::string>>();
}

}  // namespace openai_test_records

namespace {

using namespace openai_test_records;
using nlohmann::json;
using testing::CountingProvider;
using testing::HostError;
using testing::LocalServer;
using testing::Reply;
using Size = OpenAI::Generations::Request::Size;
using Quality = OpenAI::Generations::Request::Quality;
using Prompt = OpenAI::Responses::Request::Prompt;

// Stops the build here, with a plain cause, if City no longer meets the concept, instead of deep
// inside an instantiation of prompt.
static_assert(SchemaDefinition<City>);

// Starts with the PNG signature bytes, which is enough for the image test to see it labelled
// image/png. No decodable picture is needed, because the bytes are only encoded and compared.
const Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A};
// Begins like no known image signature, so it exercises the fallback label, image/jpeg.
const Bytes unknownImage{0x00, 0x01, 0x02};

// The content must be an array of parts, even for a single text. The status can be overridden to
// show that an unfinished item is still read.
json message(const json& content, const char* status = "completed") {
  return {{"id", "msg_1"}, {"type", "message"}, {"status", status}, {"role", "assistant"}, {"content", content}};
}
json outputText(const std::string& text) { return {{"type", "output_text"}, {"annotations", json::array()}, {"text", text}}; }

// A completed Responses reply with the given output items and a cost token.
std::string responsesReply(const json& output) {
  // Each inner pair of braces starts with a string, so nlohmann::json builds an object and not an
  // array. The token "cost-1" is the value that tests later expect the provider to have received,
  // so changing it here means changing them too.
  return json{{"id", "resp_1"},
              {"object", "response"},
              {"status", "completed"},
              {"model", "gpt-4.1-nano-2025-04-14"},
              {"output", output},
              {"usage",
               {{"input_tokens", 5},
                {"input_tokens_details", {{"cached_tokens", 0}}},
                {"output_tokens", 7},
                {"output_tokens_details", {{"reasoning_tokens", 0}}},
                {"total_tokens", 12}}},
              {"cost_token", "cost-1"}}
      .dump();
}
// The plainest successful reply: one message item holding one text part. For structured prompts
// the text is itself JSON, which dump() escapes inside the outer document.
std::string textReply(const std::string& text) { return responsesReply(json::array({message(json::array({outputText(text)}))})); }

std::string imageReply(const std::vector<Bytes>& images) {
  // Starting from an explicit array makes an empty image list come out as [] rather than null,
  // which the test of a reply without images depends on.
  json data = json::array();
  for (const auto& image : images) data.push_back({{"b64_json", base64Encode(image)}});
  // This reply has no cost_token, so image calls leave the provider's token list empty.
  return json{{"created", 1},
              {"data", data},
              {"usage",
               {{"input_tokens", 1},
                {"input_tokens_details", {{"image_tokens", 0}, {"text_tokens", 1}}},
                {"output_tokens", 2},
                {"total_tokens", 3}}}}
      .dump();
}

// GoogleTest builds a new fixture for each test, so request logs and provider counts start at zero
// and tests may compare absolute numbers. The members are initialised in the order they are
// declared, and that order matters.
class Prompting : public ::testing::Test {
 protected:
  // Registering the same route again replaces the reply for later requests, which is how loops
  // over cases change the answer between calls. Earlier recorded requests are kept.
  void answer(std::string body, int status = 200) { server.on("POST", "/v1/responses", Reply::json(status, std::move(body))); }
  void answerImage(std::string body, int status = 200) {
    server.on("POST", "/v1/images/generations", Reply::json(status, std::move(body)));
  }
  // The body of the only request the server got.
  std::string body() const {
    // Uses EXPECT because an ASSERT macro cannot be used in a function that returns a value. With
    // no request it returns an empty string, so the caller's comparison fails without back() being
    // called on an empty vector. A test that has sent two requests must index server.requests()
    // instead.
    const auto requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? std::string() : requests.back().body;
  }

  // Must come first: the base URL below is taken from the running server.
  LocalServer server;
  // Redirects the base URL for the lifetime of the fixture. Being declared after the server, it is
  // destroyed before it, so the setting does not outlive the address it names.
  const testing::ScopedOpenAIBaseURL baseURL{server.baseURL()};
  // Shared with the value under test, so the test can read the counts after a call.
  std::shared_ptr<CountingProvider> provider = std::make_shared<CountingProvider>();
  // No model is given, so text prompts from this value name gpt-4.1-nano.
  OpenAI openAI{std::nullopt, provider};
};

TEST_F(Prompting, TextPromptSendsOneRequestAndAnswersTheFirstText) {
  answer(textReply("Hello there."));
  EXPECT_EQ(openAI.prompt("Hi", "Be brief.", std::nullopt), "Hello there.");

  const auto request = server.requests().at(0);
  EXPECT_EQ(request.path, "/v1/responses");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
  // Compares the exact bytes. The keys are in alphabetical order because nlohmann::json keeps
  // objects sorted by default, so a new field would show up here at its sorted place.
  EXPECT_EQ(request.body,
            R"({"exclude":["instructions"],"input":"Hi","instructions":"Be brief.","model":"gpt-4.1-nano","stream":false})");
  // One call means one credential request and one reported token; a hidden retry or double report
  // would change these numbers.
  EXPECT_EQ(provider->authorizationRequests(), 1);
  EXPECT_EQ(provider->costTokens(), std::vector<std::string>{"cost-1"});
  // The cost token goes to the provider only: this call leaves the process-wide accounting alone.
  EXPECT_EQ(OpenAI::costToken.load(), std::nullopt);
}

TEST_F(Prompting, TextAndStructuredPromptsSendTheValuesModelOrGpt41Nano) {
  struct Case {
    std::optional<OpenAI::ModelName> model;
    const char* sent;
  };
  // Any model by its name, as well as the known ones.
  for (const auto& c : {Case{std::nullopt, "gpt-4.1-nano"}, Case{OpenAI::Model::gpt4o, "gpt-4o"},
                        Case{OpenAI::ModelName("gpt-5-mini"), "gpt-5-mini"},
                        Case{OpenAI::ModelName("gpt-4o-2024-08-06"), "gpt-4o-2024-08-06"}}) {
    SCOPED_TRACE(c.sent);
    const OpenAI value(c.model, provider);
    // The server's log grows over the whole loop, so each case remembers where its two requests
    // begin: before is 0, 2, 4 and 6 in the four rounds.
    const auto before = server.requestCount();
    answer(textReply("Lima"));
    value.prompt("Hi", "", std::nullopt);
    // The typed prompt decodes its answer, so the plain "Lima" used just above would make it throw
    // here.
    answer(textReply(R"({"name":"Lima","population":1})"));
    value.prompt<City>("Hi", std::nullopt, std::nullopt);
    const auto requests = server.requests();
    // Must be an ASSERT, since the lines below index into the vector and would run past its end if
    // a request were missing.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].json().at("model"), c.sent);
    EXPECT_EQ(requests[before + 1].json().at("model"), c.sent);
  }
}

TEST_F(Prompting, SubmitSimpleSendsAModelOfAnyName) {
  answer(textReply("Simple."));
  // Takes the provider directly, with no OpenAI value involved, and the model name need not be one
  // of the predefined ones.
  EXPECT_EQ(OpenAI::Responses::submitSimple(*provider, "Hi", OpenAI::ModelName("o1")), "Simple.");
  EXPECT_EQ(json::parse(body()).at("model"), "o1");
}

TEST_F(Prompting, ImagesFollowThePromptAsDataURLMessagesAndAnEmptyListSendsPlainText) {
  answer(textReply("Two images."));
  // One user message carries the prompt and each image adds another, in the order given. The six
  // PNG bytes encode to iVBORw0K and the three unknown bytes to AAEC, so the expected URLs end in
  // those strings.
  openAI.prompt("Describe", "", std::vector<Bytes>{png, unknownImage});
  const auto input = json::parse(body()).at("input");
  EXPECT_EQ(input, json::parse(R"([
    {"content":"Describe","role":"user"},
    {"content":[{"detail":"low","image_url":"data:image/png;base64,)" + base64Encode(png) + R"(","type":"input_image"}],"role":"user"},
    {"content":[{"detail":"low","image_url":"data:image/jpeg;base64,)" + base64Encode(unknownImage) + R"(","type":"input_image"}],"role":"user"}
  ])"));

  // An empty list must behave like no list: input is a plain string again and not an array with
  // one message. This is the second request, hence at(1) instead of body().
  openAI.prompt("Describe", "", std::vector<Bytes>{});
  EXPECT_EQ(server.requests().at(1).json().at("input"), "Describe");
}

// Both text operations answer the first output text of the message items, passing over the items of
// other types that reasoning models and tools put first, and "Oops" only when no message holds text.
TEST_F(Prompting, AnswersTheFirstTextOfTheMessageItemsOrOops) {
  struct Case {
    const char* what;
    json output;
    const char* expected;
  };
  const json reasoning{{"id", "rs_1"}, {"type", "reasoning"}, {"summary", json::array()}};
  const json webSearch{{"id", "ws_1"}, {"type", "web_search_call"}, {"status", "completed"}};
  // Dropping the type from an otherwise normal message tests the lenient reading: a missing type
  // counts as a message, while a different type does not.
  json untyped = message(json::array({outputText("untyped")}));
  untyped.erase("type");
  // Has the full shape of a message, text included, and differs only in its type. If the type were
  // ignored, "not a message" would be answered instead of "Oops" or "answer".
  json otherKind = message(json::array({outputText("not a message")}));
  otherKind["type"] = "custom_tool_call";
  const Case cases[]{
      {"a message alone", json::array({message(json::array({outputText("first"), outputText("second")}))}), "first"},
      {"a reasoning item first", json::array({reasoning, message(json::array({outputText("late")}))}), "late"},
      {"reasoning and a tool call first", json::array({reasoning, webSearch, message(json::array({outputText("found")}))}),
       "found"},
      {"an item of another type is passed over even with text",
       json::array({otherKind, message(json::array({outputText("answer")}))}), "answer"},
      {"an item without type counts as a message", json::array({untyped}), "untyped"},
      {"an entry without text is passed over",
       json::array({message(json::array({{{"type", "output_text"}}, outputText("second")}))}), "second"},
      {"a message without text is passed over",
       json::array({message(json::array()), message(json::array({outputText("next message")}))}), "next message"},
      {"the item's status is not looked at", json::array({message(json::array({outputText("partial")}), "in_progress")}),
       "partial"},
      {"no output item", json::array(), "Oops"},
      {"only reasoning", json::array({reasoning}), "Oops"},
      {"an empty content list", json::array({message(json::array())}), "Oops"},
      {"an entry without text", json::array({message(json::array({{{"type", "output_text"}}}))}), "Oops"},
      {"text only outside message items", json::array({reasoning, otherKind}), "Oops"},
  };
  // Both operations must give the same text for the same reply, so they run through one table and
  // a difference between them fails the case.
  const std::function<std::string()> operations[]{
      [&] { return openAI.prompt("Hi", "", std::nullopt); },
      [&] { return OpenAI::Responses::submitSimple(*provider, "Hi", OpenAI::Model::gpt41mini); },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer(responsesReply(c.output));
    for (const auto& operation : operations) EXPECT_EQ(operation(), c.expected);
  }
  // Thirteen cases times two operations make 26. A reply that ends in "Oops" still costs one
  // authorization, and no case triggers a second attempt.
  EXPECT_EQ(provider->authorizationRequests(), static_cast<int>(std::size(cases) * std::size(operations)));
}

TEST_F(Prompting, RecordedRepliesOfReasoningModelsAndToolsAnswerTheirMessage) {
  struct Case {
    const char* what;
    std::string reply;
    const char* answerStart;
  };
  // The replies are real recordings, so only the beginning of each answer is compared here. The
  // two .sse recordings are streams, from which the completed response is extracted to serve as an
  // ordinary reply.
  const Case cases[]{
      {"o3-mini: reasoning, message", testing::readReferenceFile("recorded-streams/response-reasoning-o3-mini.json"),
       "Here's a step-by-step method that many consider the best way to fold a burrito"},
      {"gpt-5: tool list, reasoning, tool call, message",
       testing::completedResponseOfRecordedStream("recorded-streams/stream-reasoning-mcp-gpt-5.sse"), "4"},
      {"web search call, message",
       testing::completedResponseOfRecordedStream("recorded-streams/stream-web-search-gpt-4o-mini.sse"),
       "As of 5:05\u202fPM on March 27, 2026, in Redmond"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer(c.reply);
    const auto text = openAI.prompt("Hi", "", std::nullopt);
    EXPECT_TRUE(text.starts_with(c.answerStart)) << text;
    // Once the start is known to be right, the other operation is held to the complete text.
    EXPECT_EQ(OpenAI::Responses::submitSimple(*provider, "Hi", OpenAI::Model::o3mini), text);
    // The message is the only completed item with text, so the whole answer is the same text.
    EXPECT_EQ(json::parse(c.reply).get<OpenAI::Responses::Response>().allCompletedTextOutput(), text);
  }
}

TEST_F(Prompting, StructuredPromptDecodesTheAnswerBehindAReasoningItem) {
  const json reasoning{{"id", "rs_1"}, {"type", "reasoning"}, {"summary", json::array()}};
  // The JSON is split over two text parts, {"name":"Lima", and "population":1}, neither of which
  // parses alone. Decoding therefore has to join the parts, unlike the plain text prompt, which
  // answers just the first one.
  answer(responsesReply(json::array({reasoning, message(json::array({outputText(R"({"name":"Lima",)"),
                                                                      outputText(R"("population":1})")}))})));
  EXPECT_EQ(openAI.prompt<City>("Hi", std::nullopt, std::nullopt), (City{"Lima", 1}));
}

TEST_F(Prompting, StructuredPromptAsksForTheSchemaWithDefaultInstructionsAndDecodesTheAnswer) {
  answer(textReply(R"({"name":"Lima","population":10000000})"));
  EXPECT_EQ(openAI.prompt<City>("The largest city of Peru?", std::nullopt, std::nullopt), (City{"Lima", 10000000}));
  // Compares parsed documents, so key order does not matter. The braces around the lone string
  // "instructions" make a one-element array. With no instructions passed, those of City are sent,
  // and the format name and schema come from its static functions.
  EXPECT_EQ(json::parse(body()), (json{{"exclude", {"instructions"}},
                                       {"input", "The largest city of Peru?"},
                                       {"instructions", "Name one city."},
                                       {"model", "gpt-4.1-nano"},
                                       {"stream", false},
                                       {"text",
                                        {{"format",
                                          {{"name", "city"},
                                           {"schema", json(City::schema())},
                                           {"strict", true},
                                           {"type", "json_schema"}}}}}}));
  EXPECT_EQ(provider->authorizationRequests(), 1);
  EXPECT_EQ(provider->costTokens(), std::vector<std::string>{"cost-1"});
}

TEST_F(Prompting, APromptResponseWithARunTimeSchemaSendsWhatTheTypedPromptSendsAndKeepsTheWholeReply) {
  answer(textReply(R"({"name":"Lima","population":1})"));
  // The first call is the typed prompt and serves as the reference; the second gives the same
  // name, schema and strictness by hand.
  openAI.prompt<City>("Peru?", "Name one city.", std::vector<Bytes>{png});
  answer(textReply(R"({"name":"Lima","population":1})"));
  const auto reply = openAI.promptResponse("Peru?", "Name one city.", std::vector<Bytes>{png},
                                           OpenAI::Responses::Text::jsonSchema("city", City::schema(), true));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Equal as bytes, so the two ways of asking cannot drift apart in any field.
  EXPECT_EQ(requests[1].body, requests[0].body);
  // The caller chooses the type to decode to, here json itself, while other fields of the reply
  // such as the model stay available.
  EXPECT_EQ(reply.decodedOutput<json>(), (json{{"name", "Lima"}, {"population", 1}}));
  EXPECT_EQ(reply.model, "gpt-4.1-nano-2025-04-14");

  answer(textReply("plain"));
  // With all optional arguments absent, the body has neither an instructions key nor a text key,
  // rather than null values for them.
  openAI.promptResponse("Hi", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(server.requests().back().body,
            R"({"exclude":["instructions"],"input":"Hi","model":"gpt-4.1-nano","stream":false})");
}

TEST_F(Prompting, StructuredPromptSendsTheCallersInstructionsAndImages) {
  answer(testing::readReferenceFile("recorded-streams/response-structured-output-gpt-4o-mini.json"));
  // AnimalList has default instructions of its own, so finding "Only mammals." in the body proves
  // that the caller's text wins.
  const auto list = openAI.prompt<AnimalList>("Five animals", "Only mammals.", std::vector<Bytes>{png});
  EXPECT_EQ(list.animals, (std::vector<std::string>{"Lion", "Elephant", "Giraffe", "Kangaroo", "Penguin"}));
  const auto sent = json::parse(body());
  EXPECT_EQ(sent.at("instructions"), "Only mammals.");
  // Two entries: the prompt message and one message for the single image.
  EXPECT_EQ(sent.at("input").size(), 2u);
  EXPECT_EQ(sent.at("text").at("format").at("name"), "data_list");
}

TEST_F(Prompting, AStructuredAnswerThatDoesNotDecodeFailsWithTheDecodersError) {
  // Prose is no JSON, so parsing itself fails with parse_error.
  answer(textReply("Lima, I think."));
  EXPECT_THROW(openAI.prompt<City>("Hi", std::nullopt, std::nullopt), json::parse_error);
  // This is valid JSON but has no population, so the failure comes later, from at() in from_json,
  // as out_of_range.
  answer(textReply(R"({"name":"Lima"})"));
  EXPECT_THROW(openAI.prompt<City>("Hi", std::nullopt, std::nullopt), json::out_of_range);
  // The reply itself was fine: its cost token was reported before the answer was decoded.
  EXPECT_EQ(provider->costTokens(), (std::vector<std::string>{"cost-1", "cost-1"}));
  EXPECT_EQ(provider->authorizationRequests(), 2);
}

TEST_F(Prompting, GenerateImageAlwaysAsksGptImage1AndAnswersTheFirstImage) {
  // The value is set to a text model on purpose: the image request must name gpt-image-1
  // regardless.
  const OpenAI textModel(OpenAI::Model::gpt41, provider);
  // A second, different image in the reply shows that the first is the one returned.
  const Bytes second{0xFF, 0xD8};
  answerImage(imageReply({png, second}));
  EXPECT_EQ(textModel.generateImage("A red fox", Size::portrait(), Quality::high, false), png);
  // The last argument was false, and the background key is then left out altogether; the next call
  // passes true and gets "transparent".
  EXPECT_EQ(body(), R"({"model":"gpt-image-1","prompt":"A red fox","quality":"high","size":"1024x1536"})");
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer sk-test");

  // A successful reply with an empty data array is no error: the call answers nullopt.
  answerImage(imageReply({}));
  EXPECT_EQ(textModel.generateImage("A red fox", Size::custom(512), Quality::low, true), std::nullopt);
  EXPECT_EQ(server.requests().at(1).body,
            R"({"background":"transparent","model":"gpt-image-1","prompt":"A red fox","quality":"low","size":"512.0"})");
  EXPECT_EQ(provider->authorizationRequests(), 2);
  // Neither image reply held a token, so there is nothing to report, even though authorization was
  // requested twice.
  EXPECT_TRUE(provider->costTokens().empty());
}

TEST_F(Prompting, SubmitPromptSendsTheTemplateReferenceAlone) {
  answer(textReply("From the template."));
  const Prompt prompt("pmpt_1", "2", Prompt::Variables::Strings{{"city", "Lima"}});
  // A static call that returns the whole decoded response, not just its text, so the id and token
  // can be checked directly.
  const auto response = OpenAI::submit(prompt, *provider);
  EXPECT_EQ(response.id, "resp_1");
  EXPECT_EQ(response.costToken, "cost-1");
  // Neither model nor input is sent, as the stored template is referred to by id, version and
  // variables.
  EXPECT_EQ(json::parse(body()), (json{{"exclude", {"instructions"}}, {"prompt", json(prompt)}, {"stream", false}}));
  EXPECT_EQ(provider->authorizationRequests(), 1);
  EXPECT_EQ(provider->costTokens(), std::vector<std::string>{"cost-1"});
}

TEST_F(Prompting, SubmitSimpleSendsExactlyExcludeInputModelAndStream) {
  answer(textReply("Simple."));
  EXPECT_EQ(OpenAI::Responses::submitSimple(*provider, "Hi", OpenAI::Model::gpt4omini), "Simple.");
  // Unlike the body of prompt, this one has no instructions key, since the function takes none.
  EXPECT_EQ(body(), R"({"exclude":["instructions"],"input":"Hi","model":"gpt-4o-mini","stream":false})");
  EXPECT_EQ(provider->authorizationRequests(), 1);
}

// Every operation that talks to the server, run on a value or with a provider.
struct Operation {
  // Shown in failure traces, used as a map key and compared with "generateImage" to tell the image
  // call from the others. Names must therefore be unique, and renaming that entry means changing
  // the tests that look for it.
  const char* name;
  // Receives both a value and a provider, and each entry uses the one it needs. Callers pass the
  // provider that the value holds, so the counts add up in one place.
  std::function<void(const OpenAI&, CountingProvider&)> run;
};
// Tests derive their expected authorization counts from the size of this table, so an added
// operation must ask for a credential exactly once per call. The arguments are built inside the
// lambdas, when an entry is run.
const std::vector<Operation> operations{
    {"prompt", [](const OpenAI& ai, CountingProvider&) { ai.prompt("Hi", "", std::nullopt); }},
    {"structured prompt", [](const OpenAI& ai, CountingProvider&) { ai.prompt<City>("Hi", std::nullopt, std::nullopt); }},
    {"promptResponse",
     [](const OpenAI& ai, CountingProvider&) { ai.promptResponse("Hi", std::nullopt, std::nullopt, std::nullopt); }},
    {"generateImage",
     [](const OpenAI& ai, CountingProvider&) { ai.generateImage("Hi", Size::square(), Quality::low, false); }},
    {"submit(prompt)", [](const OpenAI&, CountingProvider& p) { OpenAI::submit(Prompt("pmpt_1", std::nullopt), p); }},
    {"submitSimple",
     [](const OpenAI&, CountingProvider& p) { OpenAI::Responses::submitSimple(p, "Hi", OpenAI::Model::gpt41nano); }},
};

TEST_F(Prompting, AProviderErrorEndsEveryOperationBeforeAnythingIsSent) {
  provider->refuseWith("no credential today");
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.name);
    try {
      operation.run(openAI, *provider);
      // Reached only if the operation returned normally; without it, a call that swallowed the
      // provider's error would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const HostError& error) {
      EXPECT_STREQ(error.what(), "no credential today");
    }
  }
  EXPECT_EQ(server.requestCount(), 0u);
  // Each operation asked once and then gave up, with no second try after the refusal.
  EXPECT_EQ(provider->authorizationRequests(), static_cast<int>(operations.size()));

  // A missing provider is reported as invalid_argument when the prompt is made, not when the value
  // is constructed.
  const OpenAI withoutProvider(std::nullopt, nullptr);
  EXPECT_THROW(withoutProvider.prompt("Hi", "", std::nullopt), std::invalid_argument);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Prompting, TransportServerAndDecodingErrorsPassThroughUnchanged) {
  // Returns a checker for one error code. The inner lambda captures the code by value because it
  // is stored in the case table and runs after this function has returned.
  const auto expectURLError = [](URLError::Code code) {
    return [code](const std::function<void()>& call) {
      try {
        call();
        ADD_FAILURE() << "no error";
      } catch (const URLError& error) {
        EXPECT_EQ(error.code(), code);
      }
    };
  };
  // Same construction for OpenAIError, compared as a whole value so that the code and message
  // inside it count too.
  const auto expectOpenAIError = [](OpenAIError expected) {
    return [expected](const std::function<void()>& call) {
      try {
        call();
        ADD_FAILURE() << "no error";
      } catch (const OpenAIError& error) {
        EXPECT_EQ(error, expected);
      }
    };
  };
  const auto expectDecodingError = [](const std::function<void()>& call) { EXPECT_THROW(call(), json::exception); };

  // Holds a reply and an expectation for each of the two endpoints, because the same kind of
  // trouble surfaces differently: an error object becomes an OpenAIError for text calls but a
  // badServerResponse for images.
  struct Case {
    const char* what;
    std::string responsesBody;
    int responsesStatus;
    std::string imageBody;
    int imageStatus;
    std::function<void(const std::function<void()>&)> textCheck, imageCheck;
  };
  const std::string errorObject = R"({"error":{"message":"m","code":"c"}})";
  // A count past the signed 64-bit range fails the decoding instead of wrapping round.
  auto outOfRangeText = json::parse(textReply("Hi"));
  // 1e30 parses as a floating-point number far outside the integer range.
  outOfRangeText["usage"]["total_tokens"] = json::parse("1e30");
  auto outOfRangeImage = json::parse(imageReply({png}));
  // This is 2 to the power 63, one more than the largest signed 64-bit value. It parses as an
  // unsigned integer, so it covers the path where a plain conversion would turn negative.
  outOfRangeImage["usage"]["total_tokens"] = json::parse("9223372036854775808");
  const Case cases[]{
      {"error object", errorObject, 500, errorObject, 400, expectOpenAIError(OpenAIError::error("c", "m")),
       expectURLError(URLError::Code::badServerResponse)},
      {"not a reply record", R"({"id":"resp_1"})", 200, R"({"created":1})", 200, expectDecodingError,
       expectDecodingError},
      {"count out of range", outOfRangeText.dump(), 200, outOfRangeImage.dump(), 200, expectDecodingError,
       expectDecodingError},
      {"refusal", responsesReply(json::array({message(json::array({{{"type", "refusal"}, {"refusal", "No."}}}))})), 200,
       imageReply({png}), 500, expectOpenAIError(OpenAIError::unsafeContent()),
       expectURLError(URLError::Code::badServerResponse)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both routes are set before the operations run, so the inner loop need not know which
    // endpoint an operation uses.
    answer(c.responsesBody, c.responsesStatus);
    answerImage(c.imageBody, c.imageStatus);
    for (const auto& operation : operations) {
      SCOPED_TRACE(operation.name);
      // Selects the matching checker; operations other than generateImage go to the responses
      // route.
      const bool image = std::string(operation.name) == "generateImage";
      (image ? c.imageCheck : c.textCheck)([&] { operation.run(openAI, *provider); });
    }
  }

  // Nothing listens at the base address any more.
  server.stop();
  // With the server stopped the connection is refused, and this must surface as a transport error
  // and not as one of the earlier kinds. It runs last because the fixture's server is not started
  // again.
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.name);
    expectURLError(URLError::Code::cannotConnectToHost)([&] { operation.run(openAI, *provider); });
  }
  // Four cases plus the stopped server, times six operations, make 30: a credential is requested
  // before the failure in all of them, and failures are not retried.
  EXPECT_EQ(provider->authorizationRequests(), static_cast<int>((std::size(cases) + 1) * operations.size()));
}

TEST_F(Prompting, OperationsRunConcurrentlyOnOneValue) {
  // The reply depends on the request, so an answer delivered to the wrong thread would be noticed;
  // a fixed reply could not show that.
  server.on("POST", "/v1/responses", [](const testing::RecordedRequest& request) {
    return Reply::json(200, textReply("echo " + request.json().at("input").get<std::string>()));
  });
  constexpr int threads = 8;
  // Sized in advance so that each thread writes to its own element. Growing the vector from the
  // threads would be a data race.
  std::vector<std::string> answers(threads);
  {
    // The jthread destructors join at the end of this block, so all answers are written before
    // they are read below.
    std::vector<std::jthread> workers;
    for (int i = 0; i < threads; ++i) {
      // The index is captured by value, because the loop goes on changing it while the thread
      // runs.
      workers.emplace_back([&, i] { answers[i] = openAI.prompt("prompt " + std::to_string(i), "", std::nullopt); });
    }
  }
  for (int i = 0; i < threads; ++i) EXPECT_EQ(answers[i], "echo prompt " + std::to_string(i));
  EXPECT_EQ(provider->authorizationRequests(), threads);
  EXPECT_EQ(provider->costTokens().size(), static_cast<std::size_t>(threads));
}

// The public format leaves "exclude" out of every body that has it, and changes nothing else.
TEST_F(Prompting, ThePublicWireFormatLeavesOutExcludeAndTheRelayFormatSendsTheRecordAsItIs) {
  answer(textReply(R"({"name":"Lima","population":1})"));
  answerImage(imageReply({png}));
  // Filled in the relay round and read in the public round, so relay has to stay first in the list
  // of formats.
  std::map<std::string, json> relayBodies;
  for (const auto format : {WireFormat::relay, WireFormat::public_}) {
    const testing::ScopedWireFormat wire(format);
    for (const auto& operation : operations) {
      SCOPED_TRACE(std::string(operation.name) + " " + std::string(rawValue(format)));
      // Taken before the call, this is the index of the request that the call is about to record.
      const auto before = server.requestCount();
      operation.run(openAI, *provider);
      const auto sent = server.requests().at(before).json();
      if (format == WireFormat::relay) {
        relayBodies[operation.name] = sent;
        // The image body has no exclude field in either format, so this check would throw for it.
        if (std::string(operation.name) != "generateImage") {
          EXPECT_EQ(sent.at("exclude"), json{"instructions"});
        }
      } else {
        auto expected = relayBodies.at(operation.name);
        // Erasing a missing key does nothing, so the image body is expected to be identical in
        // both formats.
        expected.erase("exclude");
        EXPECT_EQ(sent, expected);
      }
    }
  }
}

TEST_F(Prompting, AMissingCostTokenIsASoftAssertionOnlyInTheRelayFormat) {
  auto reply = json::parse(textReply("Hi"));
  reply.erase("cost_token");
  answer(reply.dump());
  for (const auto format : {WireFormat::relay, WireFormat::public_}) {
    SCOPED_TRACE(rawValue(format));
    const testing::ScopedWireFormat wire(format);
    // Created anew in each round, so the messages of one format are not counted for the other.
    const testing::LogCapture capture;
    EXPECT_EQ(openAI.prompt("Hi", "", std::nullopt), "Hi");
    const bool relay = format == WireFormat::relay;
    const auto assertions = capture.messages("Assert");
    // In the relay format the missing token is logged once under "Assert", and the call still
    // returns its text. The ASSERT also guards the indexing below.
    ASSERT_EQ(assertions.size(), relay ? 1u : 0u);
    if (relay) {
      EXPECT_TRUE(assertions[0].ends_with(" Warning! No cost token received in response."));
    }
    const auto general = capture.messages("Velmora");
    // The warning goes to exactly one of the two places: relay gives 1 assertion and 0 general
    // messages, public gives 0 and 1.
    EXPECT_EQ(std::count(general.begin(), general.end(), "Warning! No cost token received in response."), relay ? 0 : 1);
  }
  EXPECT_TRUE(provider->costTokens().empty());
}

TEST_F(Prompting, TheAutomaticChoiceIsPublicForTheAPIsOwnHostAndRelayForAnyOther) {
  answer(textReply("from the local server"));
  // The fixture's server is on a local address, so the automatic choice takes the relay format and
  // exclude is sent.
  EXPECT_EQ(openAI.prompt("Hi", "Be brief.", std::nullopt), "from the local server");
  EXPECT_EQ(server.requests().at(0).json().at("exclude"), json{"instructions"});

  // The API's own host, reached through a proxy on 127.0.0.1 (nothing leaves the machine; the proxy
  // is told the whole target URL). It sends no cost token, which is normal there.
  LocalServer proxy;
  auto reply = json::parse(textReply("from api.openai.com"));
  reply.erase("cost_token");
  // The route is a full URL because an HTTP proxy receives the absolute target in the request
  // line, not just the path.
  proxy.on("POST", "http://api.openai.com/v1/responses", Reply::json(200, reply.dump()));
  const testing::ScopedEnv httpProxy("http_proxy", proxy.baseURL());
  // An inherited no_proxy could exempt the host, and the request would then go out to the network.
  const testing::ScopedEnv noProxy("no_proxy", std::nullopt);
  // An explicit format in the environment would take precedence and the automatic choice would not
  // be tested.
  const testing::ScopedEnv wire("VELMORA_OPENAI_WIRE", std::nullopt);
  // The scheme is plain http on purpose: for https a client would open a tunnel through the proxy,
  // which could then not see or answer the request.
  const testing::ScopedOpenAIBaseURL publicAPI("http://api.openai.com/v1");
  const testing::LogCapture capture;
  EXPECT_EQ(openAI.prompt("Hi", "Be brief.", std::nullopt), "from api.openai.com");
  // Proves that the request took the proxy, and guards the access to the first element.
  ASSERT_EQ(proxy.requestCount(), 1u);
  EXPECT_EQ(proxy.requests()[0].json(), (json{{"input", "Hi"}, {"instructions", "Be brief."},
                                              {"model", "gpt-4.1-nano"}, {"stream", false}}));
  EXPECT_TRUE(capture.messages("Assert").empty());
}

TEST_F(Prompting, AWireFormatVariableThatNamesNoFormatStopsTheCallBeforeAnythingIsSent) {
  // The word "auto" is not accepted as a value; the automatic choice is made by leaving the
  // variable unset.
  const testing::ScopedEnv wire("VELMORA_OPENAI_WIRE", "auto");
  EXPECT_THROW(openAI.prompt("Hi", "", std::nullopt), std::invalid_argument);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(OpenAIStatics, StartAbsentAndHoldWhatTheHostStoresAcrossThreads) {
  // The values are process-wide, so this holds only as long as tests that ran before left them
  // empty.
  EXPECT_EQ(OpenAI::costToken.load(), std::nullopt);
  EXPECT_EQ(OpenAI::usage.load(), std::nullopt);
  EXPECT_EQ(OpenAI::imageGenerationParametersUsed.load(), std::nullopt);

  OpenAI::Responses::Response::Usage usage;
  usage.inputTokens = 3;
  usage.totalTokens = 5;
  const OpenAI::ImageGenerationCompletionData parameters("high", std::nullopt, "gpt-4.1");
  {
    // Writes while the main thread reads, so that a torn or half-written value has a chance to
    // appear.
    std::jthread writer([&] {
      for (int i = 0; i < 100; ++i) {
        OpenAI::costToken.store("token " + std::to_string(i));
        OpenAI::usage.store(usage);
        OpenAI::imageGenerationParametersUsed.store(parameters);
      }
    });
    for (int i = 0; i < 100; ++i) {
      // The reader may come before the first write, so an absent value is allowed; a present one
      // must be complete. Calling rfind from position 0 tests for the prefix.
      if (const auto token = OpenAI::costToken.load()) {
        EXPECT_EQ(token->rfind("token ", 0), 0u);
      }
      if (const auto read = OpenAI::usage.load()) {
        EXPECT_EQ(read, usage);
      }
    }
  }
  // The writer was joined at the end of the block, so its last round, i = 99, is what remains.
  EXPECT_EQ(OpenAI::costToken.load(), "token 99");
  EXPECT_EQ(OpenAI::usage.load(), usage);
  const auto read = OpenAI::imageGenerationParametersUsed.load();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->quality(), "high");
  EXPECT_EQ(read->size(), std::nullopt);
  EXPECT_EQ(read->textModel(), "gpt-4.1");

  // Clears the shared values again, because the text prompt test expects an absent cost token and
  // may run later in the same process if the order is shuffled or the tests are repeated.
  OpenAI::costToken.store(std::nullopt);
  OpenAI::usage.store(std::nullopt);
  OpenAI::imageGenerationParametersUsed.store(std::nullopt);
}

}  // namespace
}  // namespace velmora::LLM
