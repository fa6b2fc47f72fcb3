/*
 * Checks that the entry functions of LLM and the operations of the two providers agree. Gemini is
 * exercised without a server: it gives fixed answers, empty streams, or a not-implemented error.
 * For OpenAI, the Facade fixture points the base URL at a local server; pairs of calls run one
 * after the other and the bodies the server recorded are compared, so the tests look at what is
 * sent more than at what comes back. Replies are canned per route, and a test that needs another
 * kind of reply registers its own before calling. ModelProvider is checked last, as a holder of
 * one provider.
 */
#include "velmora/llm/llm.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/counting_provider.hpp"
#include "testing/local_server.hpp"
#include "testing/reference_files.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "testing/sse_events.hpp"
#include "testing/stream_reading.hpp"
#include "velmora/json/event_driven_parser.hpp"
#include "velmora/llm/gemini.hpp"
#include "velmora/llm/gemini_error.hpp"
#include "velmora/llm/model_provider.hpp"
#include "velmora/llm/promptable.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/rest/generations.hpp"
#include "velmora/rest/image_generation_options.hpp"
#include "velmora/support/base64.hpp"
#include "velmora/support/raw_value.hpp"

namespace velmora::LLM {
namespace llm_test_records {

// The structured answer type of these tests. Its static functions supply the schema name, the
// default instructions and the schema, and `from_json` decodes it. The defaulted equality lets a
// whole decoded value be compared, as in `Word{"yes"}`.
struct Word {
  std::string word;
  static std::string schemaName() { return "word"; }
  static std::string defaultInstructions() { return "One word."; }
  static Schema schema() {
    using PropertyType = Schema::PropertyType;
    // The one property is also listed as required, so the schema agrees with the decoder below,
    // which cannot do without it.
    return Schema(PropertyType::object(std::map<std::string, Schema>{{"word", Schema(PropertyType::string())}},
                                       std::vector<std::string>{"word"}, Schema::degenerateFalse()));
  }
  friend bool operator==(const Word&, const Word&) = default;
};
// nlohmann/json finds this by argument-dependent lookup, so it has to stay in the namespace of
// Word. `at` throws when the key is missing, and `get` throws when the value is not a string;
// other keys are ignored.
void from_json(const nlohmann::json& json, Word& word) { word.word = json.at("word").get<std::string>(); }

}  // namespace llm_test_records

namespace {

using namespace llm_test_records;
using testing::Reading;
using Quality = OpenAI::Generations::Request::Quality;
using Size = OpenAI::Generations::Request::Size;
using DummyObject = Gemini::DummyObject;

// Settled at compile time: both providers can be passed to the entry functions directly, while a
// ModelProvider cannot and has to be visited first, as the last test does. The emptiness check
// keeps Gemini free of data members.
static_assert(Promptable<OpenAI>);
static_assert(Promptable<Gemini>);
static_assert(!Promptable<ModelProvider>);
static_assert(SchemaDefinition<DummyObject>);
static_assert(std::is_empty_v<Gemini>);

// True only for a GeminiError equal to notImplemented. A call that returns normally gives false,
// and an exception of another type is not caught here, so it leaves the helper and fails the test
// that called it.
bool throwsNotImplemented(const std::function<void()>& call) {
  try {
    call();
  } catch (const GeminiError& error) {
    return error == GeminiError::notImplemented();
  }
  return false;
}

TEST(Gemini, AnswersEveryOperationOfflineThroughTheEntryFunctions) {
  const Gemini gemini;
  const std::optional<std::vector<Bytes>> images = std::vector<Bytes>{{0x89, 'P'}};
  for (const auto* prompt : {"", "Hello?", "Write a poem about the sea."}) {
    SCOPED_TRACE(prompt);
    // The fixed answer must not depend on the prompt, the instructions or the images: the empty
    // prompt is among the cases, and the second call drops both the instructions and the images.
    EXPECT_EQ(LLM::prompt(prompt, gemini, "Be brief.", images), "Hello World");
    EXPECT_EQ(gemini.prompt(prompt, "", std::nullopt), "Hello World");
  }
  // DummyObject is the structured type Gemini can answer with; asking for another type, here Word,
  // throws instead of returning a made-up value.
  EXPECT_EQ(LLM::prompt<DummyObject>("Anything", gemini, std::nullopt, std::nullopt), DummyObject{});
  EXPECT_TRUE(throwsNotImplemented([&] { LLM::prompt<Word>("A word", gemini, std::nullopt, std::nullopt); }));

  // The handler reports a failure if it is ever called, so the two streams given this parser also
  // prove that no item is parsed out of an empty stream.
  auto parser = std::make_shared<EventDrivenParser<Word>>("words", [](Word) { ADD_FAILURE() << "an item"; });
  // Factories rather than streams, because reading one takes it over by move: each of the four
  // forms is opened anew for the pull and for the push reading, eight streams in all.
  std::vector<std::function<RequestStream<std::string>()>> streams = {
      [&] { return LLM::stream("Hi", gemini, "", images); },
      [&] { return LLM::stream<Word>("Hi", gemini, std::nullopt, images); },
      [&] { return LLM::stream<Word>("pmpt_1", "1", {{"a", "b"}}, parser, gemini, std::nullopt, images); },
      [&] { return LLM::stream<Word>("Hi", parser, gemini, "x", images); },
  };
  for (std::size_t i = 0; i < streams.size(); ++i) {
    for (const auto reading : {Reading::pull, Reading::push}) {
      SCOPED_TRACE(std::to_string(i) + ", " + testing::nameOf(reading));
      const auto text = testing::readAll<std::string>(streams[i](), reading);
      // Streaming from Gemini is not an error: the stream ends at once, with no elements and no
      // exception, unlike the image streams further down.
      EXPECT_TRUE(text.elements.empty());
      EXPECT_EQ(text.error, nullptr);
    }
  }

  // Generating an image yields an empty optional rather than an exception, in the positional forms
  // and in the options form alike.
  EXPECT_EQ(LLM::generateImage("a cat", gemini, Size::square(), Quality::high, true), std::nullopt);
  EXPECT_EQ(gemini.generateImage("a cat", Size::square(), Quality::high, false), std::nullopt);
  EXPECT_EQ(LLM::generateImage("a cat", gemini, {.quality = Quality::high}), std::nullopt);
  // The error has to come from the call itself. The returned stream is never read, so an error
  // delivered only on reading would go unnoticed and the check would fail.
  EXPECT_TRUE(throwsNotImplemented([&] {
    LLM::streamImageGeneration("a cat", gemini, images, 2, Quality::low, std::nullopt, std::nullopt, "", std::nullopt);
  }));
  EXPECT_TRUE(throwsNotImplemented([&] {
    LLM::streamImageGeneration("pmpt_1", "1", {}, gemini, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, "", std::nullopt);
  }));
}

TEST(Gemini, DummyObjectDecodesFromAnyJSON) {
  // One input of each JSON kind, null and scalars included, so decoding may not assume an object
  // or look for a key.
  for (const auto* text : {"{}", R"({"a":[1,2,{"b":null}]})", "[]", "null", "42", R"("text")", "true"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(nlohmann::json::parse(text).get<DummyObject>(), DummyObject{});
  }
  EXPECT_EQ(DummyObject::schemaName(), "");
  EXPECT_EQ(DummyObject::defaultInstructions(), "");
  const Schema schema = DummyObject::schema();
  EXPECT_EQ(schema.type(), nullptr);
  EXPECT_EQ(schema.degenerateBooleanType(), std::nullopt);
  EXPECT_EQ(schema.enumeration(), std::nullopt);
  EXPECT_EQ(schema.title(), std::nullopt);
  EXPECT_EQ(schema.description(), std::nullopt);
  // With no type, title, description or enumeration set, the schema must serialize to an empty
  // object, not to keys holding null.
  EXPECT_EQ(nlohmann::json(schema).dump(), "{}");
}

TEST(GeminiError, IsEquatableHashableAndNamed) {
  EXPECT_EQ(GeminiError::notImplemented(), GeminiError::notImplemented());
  EXPECT_EQ(GeminiError::notImplemented().kind(), GeminiError::Kind::notImplemented);
  // Two equal errors collapse into one element only if equal values also hash alike, so this
  // covers the hash and the equality together.
  const std::unordered_set<GeminiError> errors{GeminiError::notImplemented(), GeminiError::notImplemented()};
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(GeminiError::notImplemented().typeName(), "GeminiError");
  EXPECT_EQ(GeminiError::notImplemented().caseName(), "notImplemented");
  // The raw value is the same text as `caseName`, and it must map back to the enumerator. The
  // count below has to change if a kind is added.
  EXPECT_EQ(fromRawValue<GeminiError::Kind>("notImplemented"), GeminiError::Kind::notImplemented);
  EXPECT_EQ(allCases<GeminiError::Kind>().size(), 1u);
  EXPECT_STREQ(GeminiError::notImplemented().what(), "Gemini does not implement this operation");
}

// The entry functions hand the provider its own operation: for OpenAI, the same request as the value's
// operation sends.
class Facade : public ::testing::Test {
 protected:
  // The order of these members matters: `baseURL` is initialized from the running server and
  // `openAI` takes `provider`, so each must be declared after what it uses. Destruction runs in
  // reverse, so the base URL setting goes before the server does.
  testing::LocalServer server;
  const testing::ScopedOpenAIBaseURL baseURL{server.baseURL()};
  std::shared_ptr<testing::CountingProvider> provider = std::make_shared<testing::CountingProvider>();
  OpenAI openAI{OpenAI::Model::gpt41mini, provider};
  // A null handler: these tests compare requests, so parsed items have nowhere to go.
  const std::shared_ptr<EventDrivenParser<Word>> parser = std::make_shared<EventDrivenParser<Word>>("words", nullptr);

  void SetUp() override {
    // One event stream serves every streaming call, whatever it asked for: a text delta, a partial
    // image and the completion. Text and image streams can therefore both be read to a regular end
    // from the same reply.
    server.on("POST", "/v1/responses",
              testing::eventStream({testing::deltaEvent(R"({"word":"hi"})"),
                                    testing::partialImageEvent(0, base64Encode(Bytes{1, 2})),
                                    testing::completedEvent("c")}));
  }

  // Reads the stream to its end before returning, so the request has been recorded by the time the
  // caller looks at the server, and a stream that ended in an error is reported here.
  static void text(RequestStream<std::string>&& stream) {
    EXPECT_EQ(testing::readAll<std::string>(std::move(stream), Reading::pull).error, nullptr);
  }
  static void images(AsyncThrowingStream<Bytes>&& stream) {
    EXPECT_EQ(testing::readAll(std::move(stream), Reading::pull).error, nullptr);
  }

  // Two calls that must send the same body.
  struct SameBody {
    const char* name;
    std::function<void()> one;
    std::function<void()> other;
  };
  // Runs each pair in order and compares the two newest requests. With four requests recorded
  // before a pair, `before` is 4, the count must become 6, and requests 4 and 5 are compared. The
  // bodies must match exactly; headers are not compared. Nothing else may send a request
  // meanwhile, or the count and the positions shift.
  void expectSameBodies(const std::vector<SameBody>& cases) {
    for (const auto& test : cases) {
      SCOPED_TRACE(test.name);
      const auto before = server.requestCount();
      test.one();
      test.other();
      const auto requests = server.requests();
      // Guards the indexing below. A fatal failure leaves only this helper, so the remaining pairs
      // are skipped but the calling test goes on.
      ASSERT_EQ(requests.size(), before + 2);
      EXPECT_EQ(requests[before].body, requests[before + 1].body);
    }
  }
};

TEST_F(Facade, EachEntryFunctionSendsWhatTheProvidersOperationSends) {
  // Both sides of a pair take the same arguments; only the route through LLM differs.
  expectSameBodies({
      {"text stream", [&] { text(LLM::stream("a", openAI, "i", std::nullopt)); },
       [&] { text(openAI.stream("a", "i", std::nullopt)); }},
      {"structured stream", [&] { text(LLM::stream<Word>("b", openAI, std::nullopt, std::nullopt)); },
       [&] { text(openAI.stream<Word>("b", std::nullopt, std::nullopt)); }},
      {"stored template stream",
       [&] { text(LLM::stream<Word>("pmpt_c", "1", {{"k", "v"}}, parser, openAI, std::nullopt, std::nullopt)); },
       [&] { text(openAI.stream<Word>("pmpt_c", "1", {{"k", "v"}}, parser, std::nullopt, std::nullopt)); }},
      {"structured stream with a parser", [&] { text(LLM::stream<Word>("d", parser, openAI, "i", std::nullopt)); },
       [&] { text(openAI.stream<Word>("d", parser, "i", std::nullopt)); }},
      {"image stream",
       [&] {
         images(LLM::streamImageGeneration("e", openAI, std::nullopt, 1, Quality::low, std::nullopt, std::nullopt, "i",
                                           "gpt-image-1"));
       },
       [&] {
         images(openAI.streamImageGeneration("e", std::nullopt, 1, Quality::low, std::nullopt, std::nullopt, "i",
                                             "gpt-image-1"));
       }},
      {"stored template image stream",
       [&] {
         images(LLM::streamImageGeneration("pmpt_f", "2", {}, openAI, std::vector<Bytes>{}, 1, std::nullopt,
                                           std::nullopt, Size::square(), "i", std::nullopt));
       },
       [&] {
         images(openAI.streamImageGeneration("pmpt_f", "2", {}, std::vector<Bytes>{}, 1, std::nullopt, std::nullopt,
                                             Size::square(), "i", std::nullopt));
       }},
  });

  // Takes the place of the event stream from SetUp, since `prompt` reads one whole JSON reply. It
  // has to come after the streaming pairs, which need the events.
  server.on("POST", "/v1/responses",
            testing::Reply::json(200, nlohmann::json{{"id", "r"},
                                                     {"model", "m"},
                                                     {"status", "completed"},
                                                     {"output",
                                                      {{{"id", "m1"},
                                                        {"type", "message"},
                                                        {"status", "completed"},
                                                        {"role", "assistant"},
                                                        {"content", {{{"type", "output_text"}, {"text", R"({"word":"yes"})"}}}}}}},
                                                     {"usage",
                                                      {{"input_tokens", 1},
                                                       {"input_tokens_details", {{"cached_tokens", 0}}},
                                                       {"output_tokens", 1},
                                                       {"output_tokens_details", {{"reasoning_tokens", 0}}},
                                                       {"total_tokens", 2}}},
                                                     {"cost_token", "c"}}
                                          .dump()));
  // The same reply serves both calls: the plain form returns the output text untouched, and the
  // structured form decodes that text into a Word.
  EXPECT_EQ(LLM::prompt("g", openAI, "i", std::nullopt), R"({"word":"yes"})");
  EXPECT_EQ(LLM::prompt<Word>("h", openAI, std::nullopt, std::nullopt), Word{"yes"});
  const auto requests = server.requests();
  // The last two requests are the two prompts in call order: "g" is second to last and "h" is
  // last. The latter was given no instructions, so the default ones of Word must have been sent.
  EXPECT_EQ(requests[requests.size() - 2].json().at("input"), "g");
  EXPECT_EQ(requests.back().json().at("instructions"), "One word.");
}

// Each short form against the positional form it stands for, and the run-time schema against the
// compiled one: the same body. Then what a call's RequestOptions add, on every kind of call.
TEST_F(Facade, TheOptionsFormsSendWhatThePositionalFormsSend) {
  // The run-time form has no compiled type to decode into, so its parser yields plain JSON values.
  // Its request still has to equal that of Word, given the same name and schema.
  const auto jsonParser = std::make_shared<EventDrivenParser<nlohmann::json>>("words", nullptr);
  const std::vector<Bytes> pictures{Bytes{1, 2, 3}};
  // Where one side spells out a value and the other omits it, the pair pins down the default. The
  // stored template pair passes "x" on the positional side alone, so it also expects that argument
  // to leave the body unchanged.
  expectSameBodies({
      {"text stream", [&] { text(openAI.stream("a", "i", pictures)); },
       [&] { text(openAI.stream("a", {.instructions = "i", .images = pictures})); }},
      {"structured stream", [&] { text(openAI.stream<Word>("b", std::nullopt, std::nullopt)); },
       [&] { text(LLM::stream<Word>("b", openAI)); }},
      {"run-time schema stream", [&] { text(openAI.stream<Word>("b", parser, "i", std::nullopt)); },
       [&] { text(openAI.structuredStream("b", "word", Word::schema(), jsonParser, {.instructions = "i"})); }},
      {"stored template stream", [&] { text(openAI.stream<Word>("pmpt_c", "1", {}, parser, "x", pictures)); },
       [&] { text(openAI.stream<Word>("pmpt_c", "1", {}, parser, {.images = pictures})); }},
      {"image stream",
       [&] { images(openAI.streamImageGeneration("e", std::nullopt, 3, std::nullopt, std::nullopt, std::nullopt, "", std::nullopt)); },
       [&] { images(openAI.streamImageGeneration("e", {.partialImages = 3})); }},
      {"stored template image stream",
       [&] {
         images(openAI.streamImageGeneration("pmpt_f", "2", {}, pictures, 1, Quality::high, std::nullopt,
                                             Size::square(), "", "gpt-image-1"));
       },
       [&] {
         images(LLM::streamImageGeneration("pmpt_f", "2", {}, openAI,
                                           {.images = pictures, .partialImages = 1, .quality = Quality::high,
                                            .size = Size::square(), .imageModel = "gpt-image-1"}));
       }},
  });

  // Every field here is checked again in the loop below, so a field added here needs its own
  // expectation there.
  const RequestOptions added{.previousResponseID = "resp_1",
                             .maxOutputTokens = 64,
                             .reasoningEffort = OpenAI::ReasoningEffort::low,
                             .metadata = std::map<std::string, std::string>{{"user", "42"}},
                             .headers = std::map<std::string, std::string>{{"X-Trace", "t-1"}}};
  const std::vector<std::pair<const char*, std::function<void()>>> withOptions = {
      {"text stream", [&] { text(openAI.stream("a", {.request = added})); }},
      {"stored template stream", [&] { text(openAI.stream<Word>("pmpt_c", "1", {}, parser, {.request = added})); }},
      {"image stream", [&] { images(openAI.streamImageGeneration("e", {.request = added})); }},
  };
  for (const auto& [name, call] : withOptions) {
    SCOPED_TRACE(name);
    call();
    // Each call reads its stream to the end, so the newest recorded request is the one just made.
    // The added header must arrive beside the authorization header, not instead of it.
    const auto request = server.requests().back();
    const auto body = request.json();
    EXPECT_EQ(body.at("previous_response_id"), "resp_1");
    EXPECT_EQ(body.at("max_output_tokens"), 64);
    EXPECT_EQ(body.at("reasoning"), (nlohmann::json{{"effort", "low"}}));
    EXPECT_EQ(body.at("metadata"), (nlohmann::json{{"user", "42"}}));
    EXPECT_EQ(request.header("X-Trace"), "t-1");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
  }
  // A header of the caller's replaces the one the call would send.
  text(openAI.stream("a", {.request = {.headers = std::map<std::string, std::string>{{"authorization", "Bearer x"}}}}));
  // The caller wrote the name in lower case; header names ignore case, so it must still replace
  // the call's own header.
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer x");
}

// The image generation's options form against its positional form; left out, size and quality are
// "auto" and no background is asked for.
TEST_F(Facade, TheImageGenerationsOptionsFormSendsWhatItsPositionalFormSends) {
  // Image generation uses its own route, so the reply from SetUp does not serve it. The recorded
  // reply must decode to an image, or the calls below would give an empty optional and fail.
  server.on("POST", "/v1/images/generations",
            testing::Reply::json(200, testing::readReferenceFile("recorded-streams/images-generations-gpt-image-1.json")));
  expectSameBodies({
      {"through the provider", [&] { EXPECT_TRUE(openAI.generateImage("a", Size::landscape(), Quality::high, true)); },
       [&] {
         EXPECT_TRUE(openAI.generateImage("a", {.size = Size::landscape(), .quality = Quality::high,
                                                .transparentBackground = true}));
       }},
      {"through LLM", [&] { EXPECT_TRUE(LLM::generateImage("b", openAI, Size::custom(512), Quality::low, false)); },
       [&] { EXPECT_TRUE(LLM::generateImage("b", openAI, {.size = Size::custom(512), .quality = Quality::low})); }},
      {"the defaults", [&] { EXPECT_TRUE(openAI.generateImage("c", Size::auto_(), Quality::auto_, false)); },
       [&] { EXPECT_TRUE(openAI.generateImage("c")); }},
  });
  // The newest request is the second call of the last pair, the one with only a prompt. Comparing
  // the whole object means that any extra key, such as one for the background, fails the test.
  EXPECT_EQ(server.requests().back().json(),
            (nlohmann::json{{"model", "gpt-image-1"}, {"prompt", "c"}, {"quality", "auto"}, {"size", "auto"}}));
}

// The held provider comes back with its model and the very same authorization provider, compared
// by pointer. Asking for the provider that is not held throws rather than returning a default.
TEST(ModelProvider, HoldsOneProviderAndHandsItOver) {
  const auto provider = std::make_shared<testing::CountingProvider>();
  const auto openAI = ModelProvider::openAI(OpenAI(OpenAI::Model::gpt41, provider));
  const auto gemini = ModelProvider::gemini(Gemini());
  EXPECT_EQ(openAI.kind(), ModelProvider::Kind::openAI);
  EXPECT_EQ(openAI.openAI().model, OpenAI::Model::gpt41);
  EXPECT_EQ(openAI.openAI().authorizationProvider, provider);
  EXPECT_THROW(openAI.gemini(), std::bad_variant_access);
  EXPECT_EQ(gemini.kind(), ModelProvider::Kind::gemini);
  EXPECT_THROW(gemini.openAI(), std::bad_variant_access);
  // The generic lambda receives the concrete provider, which is what lets `prompt` accept it.
  EXPECT_EQ(gemini.visit([](const auto& p) { return LLM::prompt("Hi", p, "", std::nullopt); }), "Hello World");
  // Gemini answered the only prompt here, so wrapping and inspecting the OpenAI value must not
  // have asked for authorization.
  EXPECT_EQ(provider->authorizationRequests(), 0);
}

}  // namespace
}  // namespace velmora::LLM
