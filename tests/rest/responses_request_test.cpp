/*
 * Checks the Responses request record: the JSON body of each input, tool, prompt and text shape,
 * the endpoint it starts with, and the rules for equality and hashing. Tests start from bare(),
 * set the fields they are about, and compare either the dumped body or the records themselves.
 * Prompt variables get tests of their own, because host types can be stored in them and are
 * encoded to JSON text, which may fail and which also decides whether two requests are the same.
 */
#include "velmora/rest/responses_request.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/scoped_env.hpp"

namespace velmora::LLM {
namespace {

using Request = OpenAI::Responses::Request;
using Input = OpenAI::Responses::Input;
using Message = Input::Message;
using Content = Message::Content;
using ContentItem = Content::ContentItem;
using Text = OpenAI::Responses::Text;
using Tool = Request::Tool;
using Options = Tool::ImageGenerationOptions;
using Prompt = Request::Prompt;
using Variables = Prompt::Variables;
using Reasoning = Request::Reasoning;
using Exclude = Request::Exclude;
using Model = OpenAI::Model;
using Size = OpenAI::Generations::Request::Size;
using Quality = OpenAI::Generations::Request::Quality;
using Background = OpenAI::Generations::Request::Background;

// A request with only the model (or nothing) set; tests fill in the field they are about.
Request bare(std::optional<OpenAI::ModelName> model = std::nullopt) {
  // A fixed credential is enough here: it isn't written to the body and takes no part in equality.
  return Request(Authorization::apiKey("sk-test"), std::move(model));
}

// nlohmann::json sorts object keys, so the expected bodies list them alphabetically whatever order
// the fields were set in.
std::string body(const Request& request) { return nlohmann::json(request).dump(); }

// A host type with its own JSON form.
struct City {
  std::string name;
  int population;
};
// Argument-dependent lookup finds this overload, which is what lets a City be stored as a prompt
// variable without the library knowing the type.
void to_json(nlohmann::json& json, const City& city) { json = {{"name", city.name}, {"population", city.population}}; }

// A host type whose encoding fails half-way.
struct Unencodable {};
// A type of its own lets a test tell the value's error from the exceptions of the JSON library.
struct EncodingFailure : std::runtime_error {
  EncodingFailure() : std::runtime_error("cannot encode") {}
};
void to_json(nlohmann::json& json, const Unencodable&) {
  // Something is written before the throw, so an encoder that kept partial output would be
  // noticed.
  json = {{"written", "before the failure"}};
  throw EncodingFailure();
}

Schema personSchema() {
  using PropertyType = Schema::PropertyType;
  // The two lists are ordered differently in the output: properties are sorted, so age comes
  // before name, while required keeps the order given here, name before age.
  return Schema(PropertyType::object(
      std::map<std::string, Schema>{{"name", Schema(PropertyType::string())}, {"age", Schema(PropertyType::integer())}},
      std::vector<std::string>{"name", "age"}, Schema::degenerateFalse()));
}

// Ten bytes, the last of them no valid UTF-8, so the file has to be handled as binary. In base64
// the first nine fill twelve characters, and the single 0xff left over becomes "/w==", which also
// exercises the padding.
const Bytes pdfBytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', 0x0a, 0xff};

TEST(ResponsesRequest, WritesTheBodiesOfEveryShape) {
  struct Case {
    const char* name;
    // Called inside the loop, so each case builds its own request from a fresh bare().
    std::function<Request()> make;
    const char* expected;
  };
  // The expected bodies share one rule: stream is always written, false unless set, and an
  // optional field that was not set leaves no key behind.
  const std::vector<Case> cases{
      {"plain text prompt",
       [] {
         auto request = bare(Model::gpt41nano);
         request.input = Input::string("Hello");
         request.exclude = std::vector{Exclude::instructions};
         return request;
       },
       R"({"exclude":["instructions"],"input":"Hello","model":"gpt-4.1-nano","stream":false})"},
      {"a model of any name",
       [] {
         auto request = bare(OpenAI::ModelName("gpt-4o-2024-08-06"));
         request.input = Input::string("Hello");
         return request;
       },
       R"({"input":"Hello","model":"gpt-4o-2024-08-06","stream":false})"},
      {"structured answer",
       [] {
         auto request = bare(Model::gpt4omini);
         request.input = Input::string("Who?");
         // The name, schema and strict flag sit directly in text.format beside the type. The
         // completions request nests them one level deeper, under json_schema, so the two encoders
         // can't share a body.
         request.text = Text::jsonSchema("person", personSchema(), true);
         return request;
       },
       R"({"input":"Who?","model":"gpt-4o-mini","stream":false,"text":{"format":{"name":"person","schema":)"
       R"({"additionalProperties":false,"properties":{"age":{"type":"integer"},"name":{"type":"string"}},)"
       R"("required":["name","age"],"type":"object"},"strict":true,"type":"json_schema"}}})"},
      {"message with text, image and PDF",
       [] {
         auto request = bare();
         // The image is passed as a data URL and goes out unchanged, without a file_id key because
         // its id is absent. The PDF is passed as raw bytes, and the encoder itself adds the
         // application/pdf prefix and the base64 text.
         request.input = Input::messages({Message(
             Message::Role::user, Content::array({ContentItem::inputText("Describe these."),
                                                  ContentItem::inputImage(ContentItem::ImageDetail::low, std::nullopt,
                                                                          "data:image/png;base64,iVBORw0KGgo="),
                                                  ContentItem::inputFile(pdfBytes, "file-1", "paper.pdf")}))});
         return request;
       },
       R"({"input":[{"content":[{"text":"Describe these.","type":"input_text"},)"
       R"({"detail":"low","image_url":"data:image/png;base64,iVBORw0KGgo=","type":"input_image"},)"
       R"({"file_data":"data:application/pdf;base64,JVBERi0xLjQK/w==","file_id":"file-1","filename":"paper.pdf",)"
       R"("type":"input_file"}],"role":"user"}],"stream":false})"},
      {"prompt template with string variables",
       [] {
         auto request = bare();
         request.prompt = Prompt("pmpt_1", "3", Variables::Strings{{"city", "Paris"}});
         return request;
       },
       R"({"prompt":{"id":"pmpt_1","variables":{"city":"Paris"},"version":"3"},"stream":false})"},
      {"prompt template without version or variables",
       [] {
         auto request = bare();
         request.prompt = Prompt("pmpt_1", std::nullopt);
         return request;
       },
       R"({"prompt":{"id":"pmpt_1"},"stream":false})"},
      {"prompt template with nested dictionaries",
       [] {
         auto request = bare();
         // Nested dictionaries are written as real JSON objects, in contrast to encodable
         // variables, whose objects are flattened to text.
         request.prompt = Prompt("p", std::nullopt, Variables::NestedDictionaries{{"user", {{"name", "Ann"}}}});
         return request;
       },
       R"({"prompt":{"id":"p","variables":{"user":{"name":"Ann"}}},"stream":false})"},
      {"prompt template with encodable variables",
       [] {
         auto request = bare();
         // Each value is encoded to JSON and that text is then sent as a string. The number 3
         // becomes "3", true becomes "true", and the string x keeps its own quotes and becomes
         // "\"x\"". City and the array arrive as the text of an object and of an array.
         request.prompt = Prompt("p", std::nullopt,
                                 Variables::Encodable{{"n", 3},
                                                      {"s", "x"},
                                                      {"b", true},
                                                      {"city", City{"Oslo", 700000}},
                                                      {"list", nlohmann::json::array({1, "two"})}});
         return request;
       },
       R"({"prompt":{"id":"p","variables":{"b":"true","city":"{\"name\":\"Oslo\",\"population\":700000}",)"
       R"("list":"[1,\"two\"]","n":"3","s":"\"x\""}},"stream":false})"},
      {"image generation tool with every option, bare image tool, web search",
       [] {
         auto request = bare();
         // Leaving out the options as a whole still gives a valid tool entry, which holds its type
         // and nothing else.
         request.tools = std::vector{Tool::imageGeneration(Options(2, Quality::high, Background::transparent,
                                                                   Size::landscape(), "gpt-image-1")),
                                     Tool::imageGeneration(std::nullopt), Tool::webSearch()};
         return request;
       },
       R"({"stream":false,"tools":[{"background":"transparent","model":"gpt-image-1","partial_images":2,)"
       R"("quality":"high","size":"1536x1024","type":"image_generation"},{"type":"image_generation"},)"
       R"({"type":"web_search_preview"}]})"},
      {"image generation tool with some options and a custom size",
       [] {
         auto request = bare();
         request.tools = std::vector{Tool::imageGeneration(
             Options(std::nullopt, Quality::auto_, std::nullopt, Size::custom(512), std::nullopt))};
         return request;
       },
       R"({"stream":false,"tools":[{"quality":"auto","size":"512.0","type":"image_generation"}]})"},
      {"nothing set", [] { return bare(); }, R"({"stream":false})"},
      {"present but empty lists and maps",
       [] {
         // Empty is not the same as unset. These fields were given a value, so they are written as
         // [] or {}, where bare() would leave the keys out.
         auto request = bare();
         request.tools = std::vector<Tool>{};
         request.exclude = std::vector<Exclude>{};
         request.metadata = std::map<std::string, std::string>{};
         request.prompt = Prompt("p", std::nullopt, Variables::Strings{});
         return request;
       },
       R"({"exclude":[],"metadata":{},"prompt":{"id":"p","variables":{}},"stream":false,"tools":[]})"},
      {"zero output tokens, metadata, instructions, streaming, reasoning, previous response",
       [] {
         auto request = bare(Model::o3mini);
         // Zero is a value like any other here: the field is optional, so the encoder must test
         // whether it is present and not whether it is nonzero.
         request.maxOutputTokens = 0;
         request.metadata = std::map<std::string, std::string>{{"k", "v"}};
         request.instructions = "Be brief.";
         request.stream = true;
         request.previousResponseID = "resp_1";
         Reasoning reasoning(OpenAI::ReasoningEffort::low);
         reasoning.summary = Reasoning::ReasoningSummary::detailed;
         request.reasoning = reasoning;
         return request;
       },
       R"({"instructions":"Be brief.","max_output_tokens":0,"metadata":{"k":"v"},"model":"o3-mini",)"
       R"("previous_response_id":"resp_1","reasoning":{"effort":"low","summary":"detailed"},"stream":true})"},
      {"reasoning without effort, plain text format",
       [] {
         auto request = bare();
         // A reasoning record with no effort and no summary is still present in the request, so it
         // is written as an empty object.
         request.reasoning = Reasoning(std::nullopt);
         request.text = Text::plainText();
         return request;
       },
       R"({"reasoning":{},"stream":false,"text":{"format":{"type":"text"}}})"},
      {"message content as a string, image by file id, empty PDF",
       [] {
         auto request = bare();
         // Covers the edges of message content: a plain string in place of an array, an image with
         // neither id nor URL, which is written with its detail alone, and an empty PDF, whose
         // data URL ends right after the comma.
         request.input = Input::messages(
             {Message(Message::Role::developer, Content::string("Rules.")),
              Message(
                  Message::Role::user,
                  Content::array({ContentItem::inputImage(ContentItem::ImageDetail::auto_, "file-9", std::nullopt),
                                  ContentItem::inputImage(ContentItem::ImageDetail::high, std::nullopt, std::nullopt),
                                  ContentItem::inputFile({}, "f", "empty.pdf")}))});
         return request;
       },
       R"({"input":[{"content":"Rules.","role":"developer"},{"content":[{"detail":"auto","file_id":"file-9",)"
       R"("type":"input_image"},{"detail":"high","type":"input_image"},{"file_data":"data:application/pdf;base64,",)"
       R"("file_id":"f","filename":"empty.pdf","type":"input_file"}],"role":"user"}],"stream":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(body(c.make()), c.expected);
  }
}

static_assert(OpenAIRequest<Request>);

TEST(ResponsesRequest, StartsWithTheResponsesEndpointAndNoExtraHeaders) {
  // Clears the variable first, so a base URL set in the environment of the test run can't change
  // the default that is checked next.
  const testing::ScopedEnv defaultBase("OPENAI_BASE_URL", std::nullopt);
  EXPECT_EQ(bare().endpoint.string(), "https://api.openai.com/v1/responses");
  {
    // Holds until the end of this block. The request inside picks up the new base when it is
    // constructed, with /responses appended to it.
    const testing::ScopedEnv localBase("OPENAI_BASE_URL", "http://127.0.0.1:9/v1");
    EXPECT_EQ(bare().endpoint.string(), "http://127.0.0.1:9/v1/responses");
  }
  const auto request = bare();
  // With no extra headers the result is nullopt, not an empty collection.
  EXPECT_FALSE(request.additionalHeaders().has_value());
  EXPECT_FALSE(request.maxOutputTokens.has_value());
  EXPECT_FALSE(request.metadata.has_value());
}

TEST(ResponsesRequest, EncodableVariablesThatFailOrAreNotUTF8) {
  auto request = bare();
  request.prompt = Prompt("p", std::nullopt, Variables::Encodable{{"bad", Unencodable{}}, {"ok", 1}});
  EXPECT_THROW(body(request), EncodingFailure);  // the value's own error, no partial body

  // Text that isn't UTF-8 is treated differently from a value that throws: the variable "bytes" is
  // dropped without an error, and "ok" is still sent.
  request.prompt = Prompt("p", std::nullopt, Variables::Encodable{{"bytes", std::string("\xff\xfe")}, {"ok", 1}});
  EXPECT_EQ(body(request), R"({"prompt":{"id":"p","variables":{"ok":"1"}},"stream":false})");
}

TEST(ResponsesRequest, EncodableValuesOwnTheirText) {
  std::string text = "first";
  // A view and a pointer own nothing, so the value has to copy the characters when it is built.
  // Without a copy, the assignment below would change or invalidate what json() returns.
  const Prompt::EncodableValue fromView{std::string_view(text)};
  const Prompt::EncodableValue fromPointer{text.c_str()};
  text.assign("overwritten, and long enough to need a new buffer");
  EXPECT_EQ(fromView.json(), "first");
  EXPECT_EQ(fromPointer.json(), "first");
}

// The constructor taking every argument puts each one into its own field, and leaves the rest as the
// field-by-field form does.
TEST(ResponsesRequest, TheFullConstructorFillsTheFieldsOfItsArguments) {
  Request byField(Authorization::apiKey("k"), Model::gpt4o);
  byField.tools = std::vector{Tool::webSearch()};
  byField.stream = true;
  byField.input = Input::string("in");
  byField.instructions = "be brief";
  byField.text = Text::plainText();
  byField.previousResponseID = "resp_1";
  byField.reasoning = Reasoning(OpenAI::ReasoningEffort::low);
  byField.prompt = Prompt("p", "2");
  byField.exclude = std::vector{Exclude::instructions};
  // Several of these arguments are strings or optionals that could be swapped without a compile
  // error. Comparing with the request filled by field name catches an argument that lands in the
  // wrong place.
  const Request full(Authorization::apiKey("k"), Model::gpt4o, std::vector{Tool::webSearch()}, true,
                     Input::string("in"), "be brief", Text::plainText(), "resp_1",
                     Reasoning(OpenAI::ReasoningEffort::low), Prompt("p", "2"), std::vector{Exclude::instructions});
  EXPECT_EQ(full, byField);
  EXPECT_EQ(body(full), body(byField));
  EXPECT_EQ(full.endpoint, bare().endpoint);
  // The constructor has no parameter for these two, so they must stay unset.
  EXPECT_FALSE(full.maxOutputTokens || full.metadata);
  EXPECT_EQ(body(bare()), R"({"stream":false})");
}

// Each mutation changes one field that takes part in equality.
TEST(ResponsesRequest, EveryFieldButAuthorizationTakesPartInEquality) {
  // A function and not a value, so each mutation starts from an unchanged request.
  const auto base = [] {
    auto request = bare(Model::gpt41nano);
    request.input = Input::string("hi");
    return request;
  };
  // Some entries differ from the base in kind alone. An empty tools list or metadata map isn't
  // equal to an unset one, and the text "hi" sent as a message isn't equal to "hi" sent as a plain
  // string.
  const std::vector<std::pair<const char*, std::function<void(Request&)>>> mutations{
      {"endpoint", [](Request& r) { r.endpoint = URL("https://example.com/v1/responses"); }},
      {"model",
       [](Request& r) {
         // The model is changed by building a new request from the fields of the old one. Output
         // limit and metadata aren't passed on, which doesn't matter here because the base leaves
         // both unset.
         r = Request(r.authorization, Model::gpt41, r.tools, r.stream, r.input, r.instructions, r.text,
                     r.previousResponseID, r.reasoning, r.prompt, r.exclude);
       }},
      {"tools", [](Request& r) { r.tools = std::vector{Tool::webSearch()}; }},
      {"empty tools", [](Request& r) { r.tools = std::vector<Tool>{}; }},
      {"stream", [](Request& r) { r.stream = true; }},
      {"maxOutputTokens", [](Request& r) { r.maxOutputTokens = 10; }},
      {"input", [](Request& r) { r.input = Input::string("ho"); }},
      {"input kind",
       [](Request& r) { r.input = Input::messages({Message(Message::Role::user, Content::string("hi"))}); }},
      {"instructions", [](Request& r) { r.instructions = "x"; }},
      {"text", [](Request& r) { r.text = Text::plainText(); }},
      {"metadata", [](Request& r) { r.metadata = std::map<std::string, std::string>{}; }},
      {"previousResponseID", [](Request& r) { r.previousResponseID = "resp"; }},
      {"reasoning", [](Request& r) { r.reasoning = Reasoning(OpenAI::ReasoningEffort::high); }},
      {"prompt", [](Request& r) { r.prompt = Prompt("p", std::nullopt); }},
      {"exclude", [](Request& r) { r.exclude = std::vector{Exclude::instructions}; }},
  };
  const Request original = base();
  for (const auto& [field, mutate] : mutations) {
    SCOPED_TRACE(field);
    Request changed = base();
    mutate(changed);
    EXPECT_NE(changed, original);
    // Equality alone would not show a field missing from the hash, so both are checked for each
    // mutation.
    EXPECT_NE(changed.hashValue(), original.hashValue());
  }

  Request otherCredential = base();
  // Even another kind of credential leaves the request equal, with the same hash. The completions
  // request does the opposite and counts its credential, so code that uses requests as keys can't
  // treat the two alike.
  otherCredential.authorization = Authorization::pat(Authorization::PrivateAccessTokenBundle("token", "org"));
  EXPECT_EQ(otherCredential, original);
  EXPECT_EQ(std::hash<Request>{}(otherCredential), std::hash<Request>{}(original));
}

TEST(ResponsesRequest, NestedRecordsCompareByCaseAndPayload) {
  // Holds everything but the size fixed, including a partial image count of 1, so two results
  // differ in their size alone.
  const auto options = [](std::optional<Size> size) {
    return Options(1, std::nullopt, std::nullopt, std::move(size), std::nullopt);
  };
  EXPECT_EQ(Tool::imageGeneration(options(Size::custom(512))), Tool::imageGeneration(options(Size::custom(512))));
  EXPECT_NE(Tool::imageGeneration(options(Size::custom(512))), Tool::imageGeneration(options(Size::custom(513))));
  EXPECT_NE(Tool::imageGeneration(std::nullopt), Tool::webSearch());
  // Absent options differ from options without a size, since the latter still hold the count of 1.
  EXPECT_NE(Tool::imageGeneration(std::nullopt), Tool::imageGeneration(options(std::nullopt)));
  EXPECT_NE(ContentItem::inputFile({1, 2}, "f", "n"), ContentItem::inputFile({1, 3}, "f", "n"));
  EXPECT_NE(ContentItem::inputText("a").hashValue(), ContentItem::inputText("b").hashValue());
  EXPECT_NE(Text::jsonSchema("a", personSchema(), true), Text::jsonSchema("a", personSchema(), false));
  // The same words as a plain string and as a one-item array are different content, because they
  // are written differently.
  EXPECT_NE(Content::string("a"), Content::array({ContentItem::inputText("a")}));

  // Distinct values land in distinct buckets.
  const std::unordered_set<Tool> tools{Tool::webSearch(), Tool::imageGeneration(std::nullopt),
                                       Tool::imageGeneration(options(Size::square())), Tool::webSearch()};
  // Four tools go in, and the second webSearch is dropped as a duplicate of the first.
  EXPECT_EQ(tools.size(), 3u);
}

TEST(ResponsesRequest, EncodableVariablesCompareByTheirJSONText) {
  using Encodable = Variables::Encodable;
  const auto encodable = [](Encodable values) { return Variables::encodable(std::move(values)); };
  const auto same = encodable({{"n", 3}, {"city", City{"Oslo", 1}}});
  // Built from ready-made JSON and with the city's keys in the other order. Sorting on output
  // gives both sides the same text, {"name":"Oslo","population":1}, and the C++ type behind a
  // value doesn't count.
  const auto sameJSON =
      encodable({{"n", nlohmann::json(3)}, {"city", nlohmann::json{{"population", 1}, {"name", "Oslo"}}}});
  EXPECT_EQ(same, sameJSON);
  EXPECT_EQ(same.hashValue(), sameJSON.hashValue());

  struct Case {
    const char* name;
    Variables other;
  };
  // The number 3.0 is encoded as 3.0 and not as 3, so the texts differ although the numbers are
  // equal. The last case would even produce the same request body, yet plain strings and encodable
  // values remain different kinds.
  const std::vector<Case> different{
      {"3.0 is not 3", encodable({{"n", 3.0}, {"city", City{"Oslo", 1}}})},
      {"another value", encodable({{"n", 4}, {"city", City{"Oslo", 1}}})},
      {"another key", encodable({{"m", 3}, {"city", City{"Oslo", 1}}})},
      {"fewer keys", encodable({{"n", 3}})},
      {"a string is not its JSON", Variables::strings({{"n", "3"}, {"city", R"({"name":"Oslo","population":1})"}})},
  };
  for (const auto& c : different) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(same, c.other);
    EXPECT_NE(same.hashValue(), c.other.hashValue());
  }

  // A value that fails to encode equals nothing, not even itself; hashing it does not throw.
  const auto failing = encodable({{"bad", Unencodable{}}});
  // Equality isn't reflexive for such values, so a hash set could not find them again by
  // comparing. The hash still has to be repeatable, as the two separately built values below show.
  EXPECT_NE(failing, failing);
  EXPECT_NO_THROW(failing.hashValue());
  EXPECT_EQ(failing.hashValue(), encodable({{"bad", Unencodable{}}}).hashValue());

  // Values that are not UTF-8 have no text but still compare by their bytes.
  const auto bytes = [&](const char* text) { return encodable({{"b", std::string(text)}}); };
  EXPECT_EQ(bytes("\xff"), bytes("\xff"));
  EXPECT_NE(bytes("\xff"), bytes("\xfe"));
  // A value without text must not be mistaken for an empty string, which does have one.
  EXPECT_NE(bytes("\xff"), bytes(""));
  EXPECT_EQ(encodable({{"x", nlohmann::json{{"k", "\xff"}, {"n", 1}}}}),
            encodable({{"x", nlohmann::json{{"k", "\xff"}, {"n", 1}}}}));
  // The invalid string in "k" prevents a dump, so the comparison has to work on the values. The
  // JSON library's own equality treats 1 and 1.0 as equal, which means it isn't enough here: the
  // number's type has to count too, as it does when text is compared.
  EXPECT_NE(encodable({{"x", nlohmann::json{{"k", "\xff"}, {"n", 1}}}}),
            encodable({{"x", nlohmann::json{{"k", "\xff"}, {"n", 1.0}}}}));
}

TEST(ResponsesRequest, RequestsWithEqualEncodableVariablesAreTheSameRequest) {
  const auto withVariables = [](Variables::Encodable values) {
    auto request = bare();
    request.prompt = Prompt("p", "1", std::move(values));
    return request;
  };
  const auto a = withVariables({{"count", 3}, {"name", "x"}});
  // Uses other C++ types for the same values, 3 as ready-made JSON and "x" as a std::string, to
  // show that equality carries through from the variables to the prompt and the whole request.
  const auto b = withVariables({{"count", nlohmann::json(3)}, {"name", std::string("x")}});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashValue(), b.hashValue());
  EXPECT_NE(a, withVariables({{"count", 3}, {"name", "y"}}));
}

TEST(ResponsesRequest, ReadsBackReasoningAndTextFormats) {
  const auto reasoning = nlohmann::json::parse(R"({"effort":"medium","summary":"concise"})").get<Reasoning>();
  EXPECT_EQ(reasoning.effort, OpenAI::ReasoningEffort::medium);
  EXPECT_EQ(reasoning.summary, Reasoning::ReasoningSummary::concise);
  // A null effort reads as absent, which makes the result equal to a default Reasoning.
  EXPECT_EQ(nlohmann::json::parse(R"({"effort":null})").get<Reasoning>(), Reasoning());
  EXPECT_THROW(nlohmann::json::parse(R"({"summary":"brief"})").get<Reasoning>(), nlohmann::json::exception);
  // An array must be refused as the wrong type and not read as a record with all its keys missing,
  // which would be valid because both are optional.
  EXPECT_THROW(nlohmann::json::parse("[]").get<Reasoning>(), nlohmann::json::type_error);

  const auto format =
      nlohmann::json::parse(
          R"({"type":"json_schema","name":"p","strict":true,"description":null,"schema":{"type":"string"}})")
          .get<Text::Format>();
  // Reads the same flat layout that the request writes. The null description is accepted as
  // absent, while type is required, as the failing case further down shows.
  EXPECT_EQ(format.type, OpenAI::ResponseType::json_schema);
  EXPECT_EQ(format.name, "p");
  EXPECT_EQ(format.strict, true);
  EXPECT_EQ(format.schema, Schema(Schema::PropertyType::string()));
  EXPECT_EQ(nlohmann::json::parse(R"({"type":"text"})").get<Text::Format>(), Text::plainText().format);
  EXPECT_THROW(nlohmann::json::parse(R"({"name":"p"})").get<Text::Format>(), nlohmann::json::exception);

  EXPECT_EQ(nlohmann::json::parse(R"("low")").get<ContentItem::ImageDetail>(), ContentItem::ImageDetail::low);
  // Raw strings are matched exactly, so a difference in case is an unknown value. Decoding from
  // JSON throws for one, where fromRawValue returns nullopt.
  EXPECT_THROW(nlohmann::json::parse(R"("LOW")").get<ContentItem::ImageDetail>(), nlohmann::json::exception);
}

TEST(ResponsesRequest, EnumerationsConvertToAndFromTheirRawStrings) {
  EXPECT_EQ(rawValue(Message::Role::developer), "developer");
  EXPECT_EQ(fromRawValue<Message::Role>("assistant"), Message::Role::assistant);
  EXPECT_EQ(fromRawValue<Message::Role>("user "), std::nullopt);
  // The underscore is there because auto is a C++ keyword; the raw string must not contain it.
  EXPECT_EQ(rawValue(ContentItem::ImageDetail::auto_), "auto");
  EXPECT_EQ(fromRawValue<ContentItem::ImageDetail>("high"), ContentItem::ImageDetail::high);
  EXPECT_EQ(rawValue(Reasoning::ReasoningSummary::auto_), "auto");
  EXPECT_EQ(fromRawValue<Reasoning::ReasoningSummary>("Detailed"), std::nullopt);
  EXPECT_EQ(fromRawValue<Exclude>("instructions"), Exclude::instructions);
  EXPECT_EQ(fromRawValue<Exclude>("metadata"), std::nullopt);
  // Comparing arrays checks the order of the cases as well as their number, so reordering the
  // enumeration's list fails here.
  EXPECT_EQ((allCases<Message::Role>()), (std::array{Message::Role::assistant, Message::Role::system,
                                                     Message::Role::developer, Message::Role::user}));
}

}  // namespace
}  // namespace velmora::LLM
