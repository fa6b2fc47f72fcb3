/*
 * Feeds single lines of a server-sent event stream to StreamingEvent::decodeLine and compares what
 * comes back. A call can end without an event, with an event or with a thrown error; decode folds
 * these endings into one Outcome value, so tables can state the expected result as data and
 * expectOutcome can compare the two. The decoding tests pass one Decoder through a run of lines,
 * as a stream would, so state left behind by one line shows up in the next. Other tests limit a
 * child process's memory, compare captured log lines, and check the JSON encoding of the records,
 * the wire strings of the event types and the event's accessors.
 */
#include "velmora/streaming/streaming_event.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/log_capture.hpp"
#include "testing/reference_files.hpp"
#include "testing/sse_events.hpp"
#include "testing/spoilt_integers.hpp"
#include "velmora/openai/openai_error.hpp"

namespace velmora::LLM {
namespace {

using StreamingEvent = OpenAI::StreamingResponses::StreamingEvent;
using EventType = StreamingEvent::EventType;
using DeltaPayload = StreamingEvent::OutputText::DeltaPayload;
using Completed = StreamingEvent::Completed;
using CompletedResponse = Completed::CompletedResponse;
using OutputItem = CompletedResponse::OutputItem;
using PartialImagePayload = StreamingEvent::ImageGeneration::PartialImagePayload;
using Usage = OpenAI::Responses::Response::Usage;

// What one line comes to.
struct PassedOver {};
// Keeps the text instead of the exception, so a table can write an expected failure as a literal.
// The text starts with the exception's kind and number, such as out_of_range.403, so comparing it
// also tells a missing key from a value of the wrong type.
struct DecodingError {
  std::string what;  // nlohmann's message, word for word
};
using Outcome = std::variant<PassedOver, StreamingEvent, OpenAIError, DecodingError>;

// Turns the two expected kinds of exception into values. Anything else, such as std::bad_alloc,
// passes through and fails the calling test. A parse error is an nlohmann exception too, so if
// decodeLine let one out for a line that is not JSON, it would appear here as a DecodingError and
// not as the PassedOver the tables expect.
Outcome decode(std::string_view line, StreamingEvent::Decoder& decoder) {
  try {
    if (auto event = StreamingEvent::decodeLine(line, decoder)) return *event;
    return PassedOver{};
  } catch (const OpenAIError& error) {
    return error;
  } catch (const nlohmann::json::exception& error) {
    return DecodingError{error.what()};
  }
}

// Used for failure messages only. The last line relies on the three checks before it having ruled
// out the other alternatives: a fifth alternative added to Outcome without a check here would make
// std::get throw.
std::string describe(const Outcome& outcome) {
  if (std::holds_alternative<PassedOver>(outcome)) return "passed over";
  if (const auto* event = std::get_if<StreamingEvent>(&outcome)) {
    return "event of kind " + std::to_string(static_cast<int>(event->kind()));
  }
  if (const auto* error = std::get_if<OpenAIError>(&outcome)) return std::string("OpenAIError ") + error->what();
  return "decoding error " + std::get<DecodingError>(outcome).what;
}

// Compares the alternative first, then its content. PassedOver has no content, so an equal index
// is enough for it. The variants are not compared as a whole because PassedOver and DecodingError
// define no operator==.
void expectOutcome(const Outcome& actual, const Outcome& expected) {
  // The ASSERT returns from this helper on a mismatch, which keeps the std::get calls below from
  // throwing. It does not end the calling test, so a table loop goes on to its next case.
  ASSERT_EQ(actual.index(), expected.index()) << "got " << describe(actual) << ", expected " << describe(expected);
  if (const auto* event = std::get_if<StreamingEvent>(&expected)) {
    EXPECT_EQ(std::get<StreamingEvent>(actual), *event);
  }
  if (const auto* error = std::get_if<OpenAIError>(&expected)) {
    EXPECT_EQ(std::get<OpenAIError>(actual), *error);
  }
  if (const auto* error = std::get_if<DecodingError>(&expected)) {
    EXPECT_EQ(std::get<DecodingError>(actual).what, error->what);
  }
}

// The type is set along with the text because the payload's equality is checked as a whole: an
// expected event needs the same type the decoder records.
StreamingEvent deltaEvent(std::string text) {
  return StreamingEvent::delta(DeltaPayload{EventType::responseOutputTextDelta, std::move(text)});
}

// A bare member with neither outer braces nor a comma at either end, to be spliced into a response
// object. Whoever puts other members before it writes the comma. The five numbers all differ, so
// two fields swapped in decoding would be noticed.
constexpr const char* kUsage =
    R"("usage":{"input_tokens":5,"input_tokens_details":{"cached_tokens":1},"output_tokens":7,)"
    R"("output_tokens_details":{"reasoning_tokens":2},"total_tokens":12})";
// The same numbers as in kUsage, in the order of the struct's fields: input 5 with 1 cached,
// output 7 with 2 for reasoning, total 12. The two have to be changed together.
const Usage kDecodedUsage{5, {1}, 7, {2}, 12};

// Takes the members of the response object without its braces and closes both objects itself. For
// example, "id":"r" becomes data: {"type":"response.completed","response":{"id":"r"}}. A trailing
// comma in the argument would make the line invalid JSON, which is passed over and not reported.
std::string completedLine(const std::string& responseMembers) {
  return R"(data: {"type":"response.completed","response":{)" + responseMembers + "}}";
}

// The table fixes where the border between silence and failure runs. A line is passed over if it
// lacks the exact prefix "data: " with its space, if its text is not valid JSON to the very end,
// or if its type is not one that yields a result. Once the line is valid and its type is one that
// is decoded, a missing or mistyped field is a DecodingError. So "x":tru after a good delta gives
// nothing, while "delta":5 gives an error.
TEST(StreamingEventDecodeLine, OneLineBecomesNothingAnEventOrAnError) {
  struct Case {
    const char* name;
    std::string line;
    Outcome expected;
  };
  // Long enough to push the decoder through a line far larger than its neighbours in the table. In
  // the partial image case the index comes after this text, so the decoder has to get past all of
  // it to find the number.
  const std::string bigImage(300000, 'A');
  // The path in parentheses in an error names the object a key was looked up in, or the value that
  // had the wrong type. It is absent at the top level and leaves out array positions, as in
  // /response/output/size. Index limits are exact: 9223372036854775808 is one past the signed
  // 64-bit maximum and fails, the minimum passes, 3.0 counts as 3 and 1.5 fails. Some literals are
  // split after \x9F because the following e would be read as another hex digit, and the NUL is
  // appended as a char because a C string would end there.
  const std::vector<Case> cases = {
      {"delta", R"(data: {"type":"response.output_text.delta","delta":"Hi"})", deltaEvent("Hi")},
      {"no space after the colon", R"(data:{"type":"response.output_text.delta","delta":"Hi"})", PassedOver{}},
      {"event field", "event: response.output_text.delta", PassedOver{}},
      {"comment", R"(: {"type":"response.output_text.delta","delta":"Hi"})", PassedOver{}},
      {"empty line", "", PassedOver{}},
      {"prefix only", "data: ", PassedOver{}},
      {"prefix in the text kept", R"(data: {"type":"response.output_text.delta","delta":"data: x"})",
       deltaEvent("data: x")},
      {"whitespace around the object", "data:  \t{\"type\":\"response.output_text.delta\",\"delta\":\"a\"} ",
       deltaEvent("a")},
      {"other keys and key order", R"(data: {"delta":"b","sequence_number":4,"logprobs":[],"type":"response.output_text.delta"})",
       deltaEvent("b")},
      {"escapes in the text", R"(data: {"type":"response.output_text.delta","delta":"\u00e9\ud83d\ude00\n\"\\\/"})",
       deltaEvent("\u00e9\U0001F600\n\"\\/")},
      {"escaped key and type", R"(data: {"typ\u0065":"response.output\u005ftext.delta","delta":"c"})", deltaEvent("c")},
      {"last of repeated keys wins",
       R"(data: {"type":"response.output_text.done","delta":"x","type":"response.output_text.delta","delta":"d"})",
       deltaEvent("d")},
      {"space around every token", "data: { \"type\" :\t\"response.output_text.delta\" ,\r\n\"delta\" : \"e\" , \"n\" : [ ] }",
       deltaEvent("e")},
      {"text beyond ASCII, NUL, DEL and a three-byte escape",
       "data: {\"type\":\"response.output_text.delta\",\"delta\":\"Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1 \xF0\x9F\x98\x80 "
       "\\u0000\x7F\\u20ac\"}",
       deltaEvent(std::string("Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1 \xF0\x9F\x98\x80 ") + '\0' + "\x7F\xE2\x82\xAC")},
      {"nested values in other keys",
       R"(data: {"type":"response.output_text.delta","delta":"f","logprobs":[{"token":"f","bytes":[102,-0],"top":[]}],)"
       R"("x":{"a":[true,false,null,{}]},"s":"\"{[\\"})",
       deltaEvent("f")},
      {"nested deeper than the common shape",
       R"(data: {"type":"response.output_text.delta","delta":"g","x":[[[[[[[[[[1]]]]]]]]]]})", deltaEvent("g")},
      {"numbers beyond plain integers in other keys",
       R"(data: {"type":"response.output_text.delta","delta":"h","a":1.5,"b":-2E3,"c":1234567890123456789,)"
       R"("d":123456789012345678901234567890})",
       deltaEvent("h")},
      {"escaped delta key", R"(data: {"type":"response.output_text.delta","d\u0065lta":"i"})", deltaEvent("i")},
      {"repeated delta, the last not a string", R"(data: {"type":"response.output_text.delta","delta":"a","delta":5})",
       DecodingError{"[json.exception.type_error.302] (/delta) type must be string, but is number"}},
      {"repeated type, the last another one",
       R"(data: {"type":"response.output_text.delta","delta":"a","type":"response.output_text.done"})", PassedOver{}},
      {"bad UTF-8 in another key, repaired", "data: {\"type\":\"response.output_text.delta\",\"delta\":\"j\",\"k\":\"\xFF\"}",
       deltaEvent("j")},
      {"control character in another key", "data: {\"type\":\"response.output_text.delta\",\"delta\":\"j\",\"k\":\"\t\"}",
       PassedOver{}},
      {"unknown escape", R"(data: {"type":"response.output_text.delta","delta":"\x"})", PassedOver{}},
      {"short unicode escape", R"(data: {"type":"response.output_text.delta","delta":"\u12"})", PassedOver{}},
      {"trailing comma", R"(data: {"type":"response.output_text.delta","delta":"k",})", PassedOver{}},
      {"sign without digits", R"(data: {"type":"response.output_text.delta","delta":"k","n":-})", PassedOver{}},
      {"literal running on", R"(data: {"type":"response.output_text.delta","delta":"k","n":nullx})", PassedOver{}},
      {"unknown type", R"(data: {"type":"response.in_progress","response":{}})", PassedOver{}},
      {"type of another case", R"(data: {"type":"Response.Output_text.delta","delta":"Hi"})", PassedOver{}},
      {"type not a string", R"(data: {"type":7,"delta":"Hi"})", PassedOver{}},
      {"type null", R"(data: {"type":null,"delta":"Hi"})", PassedOver{}},
      {"no type", R"(data: {"delta":"Hi"})", PassedOver{}},
      {"type only nested", R"(data: {"item":{"type":"response.output_text.delta","delta":"Hi"}})", PassedOver{}},
      {"not an object", R"(data: ["response.output_text.delta"])", PassedOver{}},
      {"done marker", "data: [DONE]", PassedOver{}},
      {"text", "data: hello", PassedOver{}},
      {"cut short", R"(data: {"type":"response.output_text.delta","delta":"Hi")", PassedOver{}},
      {"cut inside the text", R"(data: {"type":"response.output_text.delta","delta":"Hi)", PassedOver{}},
      {"bad value after the fields", R"(data: {"type":"response.output_text.delta","delta":"Hi","x":tru})", PassedOver{}},
      {"bad number after the fields", R"(data: {"type":"response.output_text.delta","delta":"Hi","x":01})", PassedOver{}},
      {"bad nesting after the fields", R"(data: {"type":"response.output_text.delta","delta":"Hi","x":[1}})", PassedOver{}},
      {"second document", R"(data: {"type":"response.output_text.delta","delta":"Hi"} {})", PassedOver{}},
      {"control character in the text", "data: {\"type\":\"response.output_text.delta\",\"delta\":\"a\x01\"}",
       PassedOver{}},
      {"invalid UTF-8, repaired", "data: {\"type\":\"response.output_text.delta\",\"delta\":\"\xC3\x28\"}",
       deltaEvent("\xEF\xBF\xBD(")},
      {"lone surrogate", R"(data: {"type":"response.output_text.delta","delta":"\ud800"})", PassedOver{}},
      {"number out of range", R"(data: {"type":"response.output_text.delta","delta":"Hi","n":1e400})", PassedOver{}},
      {"delta missing", R"(data: {"type":"response.output_text.delta"})",
       DecodingError{"[json.exception.out_of_range.403] key 'delta' not found"}},
      {"delta not a string", R"(data: {"type":"response.output_text.delta","delta":5})",
       DecodingError{"[json.exception.type_error.302] (/delta) type must be string, but is number"}},
      {"delta null", R"(data: {"type":"response.output_text.delta","delta":null})",
       DecodingError{"[json.exception.type_error.302] (/delta) type must be string, but is null"}},
      {"text done", R"(data: {"type":"response.output_text.done","text":"Hi"})", PassedOver{}},
      {"text done without its keys", R"(data: {"type":"response.output_text.done"})", PassedOver{}},
      {"created, not decoded further", R"(data: {"type":"response.created"})", PassedOver{}},
      {"image complete, large", R"(data: {"type":"response.image_generation_call.completed","image_b64":")" + bigImage +
                                    "\"}",
       PassedOver{}},
      {"partial image",
       R"(data: {"type":"response.image_generation_call.partial_image","partial_image_index":2,"partial_image_b64":"QUJD"})",
       StreamingEvent::partialImagePayload(
           PartialImagePayload{EventType::responseImageGenerationCallPartialImage, 2, "QUJD"})},
      {"partial image, large",
       R"(data: {"type":"response.image_generation_call.partial_image","partial_image_b64":")" + bigImage +
           R"(","partial_image_index":0})",
       StreamingEvent::partialImagePayload(
           PartialImagePayload{EventType::responseImageGenerationCallPartialImage, 0, bigImage})},
      {"partial image index a string",
       R"(data: {"type":"response.image_generation_call.partial_image","partial_image_index":"2","partial_image_b64":"QUJD"})",
       DecodingError{"[json.exception.type_error.302] (/partial_image_index) type must be number, but is string"}},
      {"partial image index a fraction",
       R"(data: {"type":"response.image_generation_call.partial_image","partial_image_index":1.5,"partial_image_b64":"QUJD"})",
       DecodingError{"[json.exception.type_error.302] (/partial_image_index) type must be an integer, but is 1.5"}},
      {"partial image index too large",
       R"(data: {"type":"response.image_generation_call.partial_image","partial_image_index":9223372036854775808,"partial_image_b64":"QUJD"})",
       DecodingError{"[json.exception.out_of_range.406] (/partial_image_index) number 9223372036854775808 is outside "
                     "the signed 64-bit range"}},
      {"partial image index negative",
       R"(data: {"type":"response.image_generation_call.partial_image","partial_image_index":-9223372036854775808,"partial_image_b64":""})",
       StreamingEvent::partialImagePayload(PartialImagePayload{EventType::responseImageGenerationCallPartialImage,
                                                               std::numeric_limits<std::int64_t>::min(), ""})},
      {"partial image index integral but written as a fraction",
       R"(data: {"type":"response.image_generation_call.partial_image","partial_image_index":3.0,"partial_image_b64":"QUJD"})",
       StreamingEvent::partialImagePayload(
           PartialImagePayload{EventType::responseImageGenerationCallPartialImage, 3, "QUJD"})},
      {"partial image without its text",
       R"(data: {"type":"response.image_generation_call.partial_image","partial_image_index":0})",
       DecodingError{"[json.exception.out_of_range.403] key 'partial_image_b64' not found"}},
      {"completed, only the required keys", completedLine(std::string(R"("id":"r","model":"m",)") + kUsage),
       StreamingEvent::completed(Completed{EventType::responseCompleted,
                                           CompletedResponse{"r", kDecodedUsage, std::nullopt, std::nullopt, "m"}})},
      {"completed, every key",
       completedLine(std::string(R"("id":"r","model":"m","cost_token":"ct","output":[{"type":"message","id":"x","content":[]},)"
                                 R"({"type":"image_generation_call","quality":"high","size":"1024x1024"}],)") +
                     kUsage),
       StreamingEvent::completed(Completed{
           EventType::responseCompleted,
           CompletedResponse{"r", kDecodedUsage, "ct",
                             std::vector<OutputItem>{{std::nullopt, std::nullopt}, {"high", "1024x1024"}}, "m"}})},
      {"completed, null optionals",
       completedLine(std::string(R"("id":"r","model":"m","cost_token":null,"output":null,)") + kUsage),
       StreamingEvent::completed(Completed{EventType::responseCompleted,
                                           CompletedResponse{"r", kDecodedUsage, std::nullopt, std::nullopt, "m"}})},
      {"completed without usage", completedLine(R"("id":"r","model":"m")"),
       DecodingError{"[json.exception.out_of_range.403] (/response) key 'usage' not found"}},
      {"completed with usage null", completedLine(R"("id":"r","model":"m","usage":null)"),
       DecodingError{"[json.exception.type_error.304] (/response/usage) cannot use at() with null"}},
      {"completed without model", completedLine(std::string(R"("id":"r",)") + kUsage),
       DecodingError{"[json.exception.out_of_range.403] (/response) key 'model' not found"}},
      {"completed with a cost token of another type",
       completedLine(std::string(R"("id":"r","model":"m","cost_token":1,)") + kUsage),
       DecodingError{"[json.exception.type_error.302] (/response/cost_token) type must be string, but is number"}},
      {"completed with an output item of another type",
       completedLine(std::string(R"("id":"r","model":"m","output":[{"size":false}],)") + kUsage),
       DecodingError{"[json.exception.type_error.302] (/response/output/size) type must be string, but is boolean"}},
      {"completed without response", R"(data: {"type":"response.completed"})",
       DecodingError{"[json.exception.out_of_range.403] key 'response' not found"}},
      {"error, moderation", R"(data: {"type":"error","error":{"type":"invalid_request_error","code":"moderation_blocked","message":"no"}})",
       OpenAIError::unsafeContent()},
      {"error, other code",
       R"(data: {"type":"error","error":{"type":"tokens","code":"rate_limit_exceeded","message":"slow down","param":null}})",
       OpenAIError::error("rate_limit_exceeded", "slow down")},
      {"error, flat", R"(data: {"type":"error","code":"moderation_blocked","message":"no"})",
       DecodingError{"[json.exception.out_of_range.403] key 'error' not found"}},
      {"error without its type", R"(data: {"type":"error","error":{"code":"c","message":"m"}})",
       DecodingError{"[json.exception.out_of_range.403] (/error) key 'type' not found"}},
      {"failed", R"(data: {"type":"response.failed","response":{"error":{"code":"server_error","message":"boom"}}})",
       OpenAIError::responseFailed("boom")},
      {"failed with a null error", R"(data: {"type":"response.failed","response":{"error":null}})",
       DecodingError{"[json.exception.type_error.304] (/response/error) cannot use at() with null"}},
      {"incomplete",
       R"(data: {"type":"response.incomplete","response":{"incomplete_details":{"reason":"max_output_tokens"}}})",
       OpenAIError::incompleteResponse("max_output_tokens")},
      {"incomplete without a reason", R"(data: {"type":"response.incomplete","response":{"incomplete_details":{}}})",
       DecodingError{"[json.exception.out_of_range.403] (/response/incomplete_details) key 'reason' not found"}},
  };
  StreamingEvent::Decoder decoder;  // one for all lines, as in a stream
  // The order of the cases matters a little: good lines follow broken ones on the same decoder, so
  // a line that fails must leave it fit for the next.
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    expectOutcome(decode(testCase.line, decoder), testCase.expected);
  }
}

// Bytes that are not UTF-8 are read as a UTF-8 decoder reads them, each maximal bad subpart one U+FFFD,
// wherever they stand: the line then means what its repaired text means.
TEST(StreamingEventDecodeLine, BytesThatAreNotUTF8BecomeReplacementCharacters) {
  // Shared by all patterns, so repairing one line must not affect how the next is read.
  StreamingEvent::Decoder decoder;
  for (const auto& pattern : testing::badUTF8Patterns()) {
    SCOPED_TRACE(pattern.name);
    const std::string& bad = pattern.bytes;
    const std::string& good = pattern.repaired;
    // The letters on both sides show that the repair takes no more than the bad bytes: reading has
    // to resume exactly at the b.
    expectOutcome(decode(R"(data: {"type":"response.output_text.delta","delta":"a)" + bad + "b\"}", decoder),
                  deltaEvent("a" + good + "b"));
    // Here the closing quote follows the bad bytes directly. An unfinished multi-byte sequence
    // must not swallow it, or the string would run on and the line would be passed over.
    expectOutcome(decode(R"(data: {"type":"response.output_text.delta","delta":")" + bad + "\"}", decoder),
                  deltaEvent(good));
    // A key of its own is no bar to the text beside it.
    expectOutcome(decode(R"(data: {"type":"response.output_text.delta",")" + bad + R"(":1,"delta":"d"})", decoder),
                  deltaEvent("d"));
    // The same repair inside a nested object, in a field that is copied into a record and not
    // delivered as text.
    expectOutcome(decode(completedLine(R"("id":"r)" + bad + R"(","model":"m",)" + kUsage), decoder),
                  StreamingEvent::completed(Completed{
                      EventType::responseCompleted,
                      CompletedResponse{"r" + good, kDecodedUsage, std::nullopt, std::nullopt, "m"}}));
    // The repaired text also has to reach the message of a thrown error, not just the events that
    // are returned.
    expectOutcome(decode(R"(data: {"type":"error","error":{"type":"t","code":"c","message":"m)" + bad + "\"}}", decoder),
                  OpenAIError::error("c", "m" + good));
    // Repair must not change what a line is: a type that is not decoded stays passed over.
    expectOutcome(decode(R"(data: {"type":"response.in_progress","x":")" + bad + "\"}", decoder), PassedOver{});
    // Text that is not JSON does not become JSON by having its bytes replaced.
    expectOutcome(decode("data: not JSON " + bad, decoder), PassedOver{});
    // The bad bytes stand after the closing brace, where a replacement character is not whitespace
    // and so makes the line invalid. The object has no delta on purpose: if the tail were ignored,
    // the result would be a DecodingError and not PassedOver.
    expectOutcome(decode(R"(data: {"type":"response.output_text.delta"})" + bad, decoder), PassedOver{});
    // The decoder goes on as before.
    expectOutcome(decode(R"(data: {"type":"response.output_text.delta","delta":"after"})", decoder),
                  deltaEvent("after"));
  }
}

// Memory that the parser cannot have fails the line with std::bad_alloc, which ends a stream; the line
// is not passed over, nor read another way. The child's address space is limited to what the line and a
// JSON-only reading of it need, less than the parser's buffers for it.
TEST(StreamingEventDecodeLineDeathTest, AParserThatCannotAllocateFailsTheLine) {
#ifdef VELMORA_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit leaves";
#else
  // EXPECT_EXIT runs the block in a child process, so neither the limit nor the exit touches the
  // other tests. The 64 MiB line is built before the limit is set, and the limit is what the
  // process has mapped already, read in pages from statm, plus 512 MiB. With 5000 pages of 4096
  // bytes that is 20480000 + 536870912 = 557350912 bytes. The headroom is therefore left for
  // decoding alone. The exit codes tell the endings apart: 0 for bad_alloc, 1 for a normal return,
  // 2 for another exception, 3 if the limit could not be set.
  EXPECT_EXIT(
      {
        const std::string line =
            R"(data: {"type":"response.output_text.delta","delta":")" + std::string(std::size_t{64} << 20, 'a') + "\"}";
        StreamingEvent::Decoder decoder;
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        const rlim_t headroom = rlim_t{512} << 20;
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + headroom;
        if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        try {
          // The result is not looked at, since returning at all is already the wrong ending.
          StreamingEvent::decodeLine(line, decoder);
          // _Exit ends the child at once, without running destructors or exit handlers of the test
          // program it was started from.
          std::_Exit(1);
        } catch (const std::bad_alloc&) {
          // The one ending the test accepts.
          std::_Exit(0);
        } catch (...) {
          // Catches a failure that was turned into another kind of exception, for example a JSON
          // error, which a caller would take for a bad line.
          std::_Exit(2);
        }
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

// Starts from two valid events and spoils their integer fields, named by JSON pointer. Only the
// kind of outcome is checked, not the message, because the wording depends on how the number was
// spoilt. A PassedOver here would mean that a broken number is silently dropped from the stream.
TEST(StreamingEventDecodeLine, AnIntegerThatIsNoneEndsTheStream) {
  const auto partialImage = nlohmann::json::parse(
      R"({"type":"response.image_generation_call.partial_image","partial_image_index":1,"partial_image_b64":"QUJD"})");
  // kUsage comes last among the members, so the comma stands before it, and the two braces close
  // the response and the event.
  const auto completed = nlohmann::json::parse(std::string(R"({"type":"response.completed","response":{"id":"r","model":"m",)") +
                                               kUsage + "}}");
  auto spoilt = testing::withEachIntegerSpoilt(partialImage, {"/partial_image_index"});
  // The pointers cover all five numbers of the usage record. A new integer field in it needs its
  // pointer added here to be tested. The reference is not const so that the entries can be moved
  // out of the temporary list, which lives until the loop ends.
  for (auto& each : testing::withEachIntegerSpoilt(
           completed, {"/response/usage/input_tokens", "/response/usage/input_tokens_details/cached_tokens",
                       "/response/usage/output_tokens", "/response/usage/output_tokens_details/reasoning_tokens",
                       "/response/usage/total_tokens"})) {
    spoilt.push_back(std::move(each));
  }
  StreamingEvent::Decoder decoder;
  for (const auto& [name, json] : spoilt) {
    SCOPED_TRACE(name);
    // dump writes the object on one line with its keys sorted, so "type" comes after
    // "partial_image_index" and "response". The decoder thus meets the spoilt number before it
    // knows what kind of event it is reading.
    const auto outcome = decode("data: " + json.dump(), decoder);
    EXPECT_TRUE(std::holds_alternative<DecodingError>(outcome)) << describe(outcome);
  }
}

// Compares the full list of records for each line, so an additional message fails the test as much
// as a missing one does.
TEST(StreamingEventDecodeLine, LogsWordForWord) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::pair<spdlog::level::level_enum, std::string>> logged;
  };
  // An empty list means that nothing may be logged. "Created" must not be logged for a line that
  // turns out not to be JSON, and the flat error fails on its missing 'error' key without a log
  // line. The message "50% {} %s" holds formatting marks of two styles and has to come out
  // unchanged, so it must be passed to the logger as an argument and not as the format.
  const std::vector<Case> cases = {
      {"created", R"(data: {"type":"response.created","response":{"id":"r"}})", {{spdlog::level::debug, "Created"}}},
      {"image complete", R"(data: {"type":"response.image_generation_call.completed","image_b64":"QUJD"})",
       {{spdlog::level::debug, "Processing complete image event"}}},
      {"error", R"(data: {"type":"error","error":{"type":"t","code":"moderation_blocked","message":"50% {} %s"}})",
       {{spdlog::level::err, "Stream error: code=moderation_blocked, message=50% {} %s"}}},
      {"flat error", R"(data: {"type":"error","code":"c","message":"m"})", {}},
      {"created, not JSON", R"(data: {"type":"response.created",)", {}},
      {"delta", R"(data: {"type":"response.output_text.delta","delta":"Hi"})", {}},
      {"failed", R"(data: {"type":"response.failed","response":{"error":{"code":"c","message":"m"}}})", {}},
      {"incomplete", R"(data: {"type":"response.incomplete","response":{"incomplete_details":{"reason":"r"}}})", {}},
  };
  StreamingEvent::Decoder decoder;
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // A new capture for each case, set up before decoding, so the lines compared belong to this
    // case alone.
    testing::LogCapture capture;
    // The outcome is dropped because other tests check it. Going through decode still matters: it
    // catches what the error lines throw, which would otherwise end the test before the log is
    // compared.
    decode(testCase.line, decoder);
    std::vector<std::pair<spdlog::level::level_enum, std::string>> logged;
    // Only level and message are kept; these two are what the table states.
    for (const auto& line : capture.lines()) logged.emplace_back(line.level, line.message);
    EXPECT_EQ(logged, testCase.logged);
  }
}

TEST(StreamingEventDecodeLine, ReusesItsBuffersAcrossLinesOfAnySize) {
  // Long and short lines in turn: what a shorter line leaves of a longer one must not leak into it.
  const std::string longText(100000, 'x');
  StreamingEvent::Decoder decoder;
  // From the second round on, the long line comes after short ones, so the buffers are tested in
  // growing again as well as in shrinking.
  for (int round = 0; round < 3; ++round) {
    expectOutcome(decode(R"(data: {"type":"response.output_text.delta","delta":")" + longText + "\"}", decoder),
                  deltaEvent(longText));
    // Much shorter than the line before it, and followed by two lines that are cut-off copies of
    // it. Those rely on this order.
    expectOutcome(decode(R"(data: {"type":"response.output_text.delta","delta":"s"})", decoder), deltaEvent("s"));
    // The previous line without its last two characters, the quote and the brace. If the decoder
    // read past the end of this line into what the previous one left in its buffer, it would find
    // exactly those two and report the event "s".
    expectOutcome(decode(R"(data: {"type":"response.output_text.delta","delta":"s)", decoder), PassedOver{});
    // Ends right after the type. The remains of an earlier line could again complete it, this time
    // with a whole delta member.
    expectOutcome(decode(R"(data: {"type":"response.output_text.delta")", decoder), PassedOver{});
  }
  // Both a decoder and the one it was moved from go on decoding.
  StreamingEvent::Decoder moved = std::move(decoder);
  // The buffers have been used by now, so the move carries over a decoder in mid-stream and not a
  // fresh one.
  expectOutcome(decode(R"(data: {"type":"response.output_text.delta","delta":"m"})", moved), deltaEvent("m"));
  // Uses the source after the move on purpose. Decoder has to stay usable in that state, so a
  // change to its members must not leave decodeLine relying on something the move took away.
  expectOutcome(decode(R"(data: {"type":"response.output_text.delta","delta":"o"})", decoder), deltaEvent("o"));
}

// The recorded streams, line by line: the deltas add up to the text of the "done" event, and the
// completed event carries the response's id, model and usage as the line has them.
TEST(StreamingEventDecodeLine, DecodesRecordedStreams) {
  struct Case {
    const char* file;
    std::size_t deltas;
    const char* textStart;
  };
  // The number of deltas is fixed besides the text, since joined text alone would not show that
  // two deltas had been merged or an empty one added. Only the start of the text is written here;
  // the whole is compared with the text of the "done" event.
  const std::vector<Case> cases = {
      {"stream-text-gpt-4o-mini.sse", 9, "Hello! How can I assist you today?"},
      {"stream-reasoning-mcp-gpt-5.sse", 1, "4"},
      {"stream-web-search-gpt-4o-mini.sse", 66, "As of 5:05\u202fPM on March 27, 2026, in Redmond"},
      {"stream-background-queued-gpt-4.1-mini.sse", 403, "Sure! Here\u2019s a gentle bedtime story"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.file);
    const std::string body = testing::readReferenceFile(std::string("recorded-streams/") + testCase.file);
    // A fresh decoder for each file, since each is a stream of its own.
    StreamingEvent::Decoder decoder;
    std::string text;
    std::size_t deltas = 0;
    std::optional<std::string> doneText;
    std::optional<nlohmann::json> completedJSON;
    std::vector<StreamingEvent> completed;
    std::size_t start = 0;
    // Splits at each newline without copying. For a body "ab\ncd" of 5 bytes, the first line ends
    // at 2 and the next starts at 3; no further newline is found, so that line ends at 5 and start
    // becomes 6, which ends the loop. A final line without a newline is therefore still read.
    while (start < body.size()) {
      auto end = body.find('\n', start);
      if (end == std::string::npos) end = body.size();
      const std::string_view line(body.data() + start, end - start);
      start = end + 1;
      // Reads the same line a second time with nlohmann alone to get the expected values
      // independently of the decoder. The 6 is the length of "data: ". The parse throws on
      // anything but JSON, and the lookup on a const object needs the key to be there, so a
      // recorded file used here must have a JSON object with a "type" on each data line.
      if (line.starts_with("data: ")) {
        const auto json = nlohmann::json::parse(line.substr(6));
        if (json["type"] == "response.output_text.done") doneText = json["text"].get<std::string>();
        if (json["type"] == "response.completed") completedJSON = json["response"];
      }
      // Called directly and not through decode, so an error thrown in the middle of a recorded
      // stream fails the test by itself.
      auto event = StreamingEvent::decodeLine(line, decoder);
      if (!event) continue;
      if (event->kind() == StreamingEvent::Kind::delta) {
        text += event->delta().delta;
        ++deltas;
      } else {
        // Of the kinds of event, these streams may yield only deltas and the completed one.
        // Another kind stops the test here, before the accessor for the completed event would
        // throw.
        ASSERT_EQ(event->kind(), StreamingEvent::Kind::completed);
        completed.push_back(*event);
      }
    }
    EXPECT_EQ(deltas, testCase.deltas);
    // Has to be an ASSERT, because the next line dereferences the optional. The same goes for the
    // checks on completed, completedJSON and output below.
    ASSERT_TRUE(doneText);
    EXPECT_EQ(text, *doneText);
    EXPECT_TRUE(text.starts_with(testCase.textStart)) << text;
    ASSERT_EQ(completed.size(), 1u);
    ASSERT_TRUE(completedJSON);
    const auto& response = completed.front().completed().response;
    EXPECT_EQ(response.id, (*completedJSON)["id"].get<std::string>());
    EXPECT_EQ(response.model, (*completedJSON)["model"].get<std::string>());
    // Encodes the decoded usage back to JSON and compares whole objects, so a usage key that is
    // dropped, renamed or added shows as well as a wrong number.
    EXPECT_EQ(nlohmann::json(response.usage), (*completedJSON)["usage"]);
    EXPECT_FALSE(response.costToken);
    ASSERT_TRUE(response.output);
    // Output items without image data must still be counted: an item is never skipped just because
    // it has nothing the record keeps.
    EXPECT_EQ(response.output->size(), (*completedJSON)["output"].size());
    // None of these items has a quality or size, so both stay empty. The parentheses around
    // OutputItem keep the macro from splitting its argument at the comma inside the braces.
    for (const auto& item : *response.output) EXPECT_EQ(item, (OutputItem{std::nullopt, std::nullopt}));
  }
}

TEST(StreamingEventDecodeLine, RecordedErrorEventsEndTheStream) {
  struct Case {
    const char* file;
    Outcome expected;
  };
  // The flat form is expected to fail for want of an 'error' key because the setting for flat
  // errors is off here. Its counterpart with the setting on is in the next test.
  const std::vector<Case> cases = {
      {"observed-error-nested.sse", OpenAIError::error("too_many_requests", "Too Many Requests")},
      {"doc-example-error-flat.sse", DecodingError{"[json.exception.out_of_range.403] key 'error' not found"}},
      {"doc-example-response-failed.sse", OpenAIError::responseFailed("The model failed to generate a response.")},
      {"doc-example-response-incomplete.sse", OpenAIError::incompleteResponse("max_tokens")},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.file);
    const std::string body = testing::readReferenceFile(std::string("recorded-streams/error-events/") + testCase.file);
    StreamingEvent::Decoder decoder;
    std::optional<Outcome> ending;
    std::size_t start = 0;
    // Stops at the first line that comes to anything, as a reader of the stream would. Lines
    // before it, such as event fields, have to be passed over; lines after it are not read.
    while (!ending && start < body.size()) {
      auto end = body.find('\n', start);
      if (end == std::string::npos) end = body.size();
      auto outcome = decode(std::string_view(body.data() + start, end - start), decoder);
      start = end + 1;
      if (!std::holds_alternative<PassedOver>(outcome)) ending = std::move(outcome);
    }
    // Without this, a file whose lines are all passed over would lead to dereferencing an empty
    // optional.
    ASSERT_TRUE(ending);
    expectOutcome(*ending, testCase.expected);
  }
}

// With the setting, the flat form of the published schema ends the stream with the server's own
// message, on the fast path and the slow one alike; what the nested form and other lines mean stays.
TEST(StreamingEventDecodeLine, WithTheSettingTheFlatErrorFormIsTheErrorItSays) {
  // The setting is static and so shared by all tests in the process. Tying it to an object's
  // lifetime switches it off again even if the test is left early; left on, it would break the
  // tests that expect a flat error to be a DecodingError.
  struct FlatErrorEvents {
    FlatErrorEvents() { StreamingEvent::setDecodesFlatErrorEvents(true); }
    ~FlatErrorEvents() { StreamingEvent::setDecodesFlatErrorEvents(false); }
  } on;
  const std::string recorded = testing::readReferenceFile("recorded-streams/error-events/doc-example-error-flat.sse");
  // The file has other lines before or after the data, so the table cuts out the one that starts
  // here, up to but not including its newline. If the prefix were not found, substr would throw
  // and fail the test.
  const auto data = recorded.find("data: ");
  struct Case {
    const char* name;
    std::string line;
    Outcome expected;
  };
  // The flat form needs a message: without one, the error is the same complaint about the missing
  // 'error' key as with the setting off. A null code becomes an empty one. If there is a nested
  // error, it wins over a message at the top level. The moderation code maps to unsafeContent in
  // both forms.
  const std::vector<Case> cases = {
      {"recorded", recorded.substr(data, recorded.find('\n', data) - data),
       OpenAIError::error("ERR_SOMETHING", "Something went wrong")},
      {"moderation", R"(data: {"type":"error","code":"moderation_blocked","message":"no"})", OpenAIError::unsafeContent()},
      {"code null", R"(data: {"type":"error","code":null,"message":"m","param":null})", OpenAIError::error("", "m")},
      {"no message", R"(data: {"type":"error","code":"c"})",
       DecodingError{"[json.exception.out_of_range.403] key 'error' not found"}},
      {"nested", R"(data: {"type":"error","error":{"type":"t","code":"c","message":"m"},"message":"top"})",
       OpenAIError::error("c", "m")},
      {"not UTF-8 (the slow path)", "data: {\"type\":\"error\",\"code\":\"c\",\"message\":\"m\xff\"}",
       OpenAIError::error("c", "m\xef\xbf\xbd")},
  };
  StreamingEvent::Decoder decoder;
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    expectOutcome(decode(testCase.line, decoder), testCase.expected);
  }
}

// Also the guard on the wire format: compares the encoded text itself, so a key renamed in a
// record fails here even if encoding and decoding still agree with each other.
TEST(StreamingEventRecords, EncodeWithTheWireKeysAndOptionalsOnlyWhenPresent) {
  struct Case {
    const char* name;
    nlohmann::json encoded;
    const char* expected;
  };
  // The records are converted to JSON while the table is built. nlohmann sorts object keys, which
  // is why the expected strings are in alphabetical order and not in that of the fields. An empty
  // optional must leave its key out and not write null: the item with only a quality gives
  // {"quality":"low"}, and the one with neither gives {}.
  const std::vector<Case> cases = {
      {"delta", DeltaPayload{EventType::responseOutputTextDelta, "Hi"}, R"({"delta":"Hi","type":"response.output_text.delta"})"},
      {"completed, no optionals",
       Completed{EventType::responseCompleted, CompletedResponse{"r", kDecodedUsage, std::nullopt, std::nullopt, "m"}},
       R"({"response":{"id":"r","model":"m","usage":{"input_tokens":5,"input_tokens_details":{"cached_tokens":1},)"
       R"("output_tokens":7,"output_tokens_details":{"reasoning_tokens":2},"total_tokens":12}},"type":"response.completed"})"},
      {"output items", std::vector<OutputItem>{{std::nullopt, std::nullopt}, {"low", std::nullopt}},
       R"([{},{"quality":"low"}])"},
      {"partial image", PartialImagePayload{EventType::responseImageGenerationCallPartialImage, 3, "QUJD"},
       R"({"partial_image_b64":"QUJD","partial_image_index":3,"type":"response.image_generation_call.partial_image"})"},
      {"image complete", StreamingEvent::ImageGeneration::CompletePayload{}, R"({"image_b64":"","type":"response.image_generation_call.completed"})"},
      {"created", StreamingEvent::Created{EventType::responseCreated, {"r"}}, R"({"response":{"id":"r"},"type":"response.created"})"},
      {"error", StreamingEvent::Error{EventType::error, {"t", "c", "m"}},
       R"({"error":{"code":"c","message":"m","type":"t"},"type":"error"})"},
      {"failed", StreamingEvent::Failed{EventType::failed, {{"c", "m"}}},
       R"({"response":{"error":{"code":"c","message":"m"}},"type":"response.failed"})"},
      {"incomplete", StreamingEvent::Incomplete{EventType::incomplete, {{"r"}}},
       R"({"response":{"incomplete_details":{"reason":"r"}},"type":"response.incomplete"})"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Compares text and not parsed values, so the spelling of numbers and the absence of
    // additional keys are checked too.
    EXPECT_EQ(testCase.encoded.dump(), testCase.expected);
  }
  // Decoding what was encoded gives the record back.
  const Completed full{EventType::responseCompleted,
                       CompletedResponse{"r", kDecodedUsage, "ct", std::vector<OutputItem>{{"high", "1536x1024"}}, "m"}};
  // Both optionals are filled in this record, since the table above covers them only when empty
  // or, for the output items, in part.
  EXPECT_EQ(nlohmann::json(full).get<Completed>(), full);
}

// Pins both the wire strings and the order in which the types are listed, so inserting a new type
// in the middle or reordering the enum fails here.
TEST(StreamingEventType, RawValuesInOrder) {
  const std::vector<std::pair<EventType, std::string_view>> wire = {
      {EventType::responseCreated, "response.created"},
      {EventType::responseOutputTextDelta, "response.output_text.delta"},
      {EventType::responseOutputTextDone, "response.output_text.done"},
      {EventType::responseImageGenerationCallPartialImage, "response.image_generation_call.partial_image"},
      {EventType::responseImageGenerationCallComplete, "response.image_generation_call.completed"},
      {EventType::responseCompleted, "response.completed"},
      {EventType::error, "error"},
      {EventType::failed, "response.failed"},
      {EventType::incomplete, "response.incomplete"},
      {EventType::responseOutputItemAdded, "response.output_item.added"},
      {EventType::responseFunctionCallArgumentsDelta, "response.function_call_arguments.delta"},
      {EventType::responseFunctionCallArgumentsDone, "response.function_call_arguments.done"},
      {EventType::responseOutputItemDone, "response.output_item.done"},
  };
  const auto cases = allCases<EventType>();
  // A type added to the enum but not to the table makes the sizes differ. The ASSERT also keeps
  // the loop below from reading past the end of cases.
  ASSERT_EQ(cases.size(), wire.size());
  for (std::size_t i = 0; i < wire.size(); ++i) {
    EXPECT_EQ(cases[i], wire[i].first);
    // Looks the string up by the table's own type, so a wrong order and a wrong string are
    // reported separately.
    EXPECT_EQ(rawValue(wire[i].first), wire[i].second);
  }
}

TEST(StreamingEventCases, FactoriesAndAccessors) {
  const auto event = deltaEvent("Hi");
  EXPECT_EQ(event.kind(), StreamingEvent::Kind::delta);
  EXPECT_EQ(event.delta().delta, "Hi");
  // Asking for a payload the event does not hold throws and does not return a default, so callers
  // have to check kind first. The cast to void marks the result as unused on purpose.
  EXPECT_THROW((void)event.completed(), std::bad_variant_access);
  // decodeLine yields no event for a "created" line, so this kind, like imageComplete below, is
  // built through its factory to test the accessor.
  const auto created = StreamingEvent::responseCreated({EventType::responseCreated, {"r"}});
  EXPECT_EQ(created.kind(), StreamingEvent::Kind::responseCreated);
  EXPECT_EQ(created.responseCreated().response.id, "r");
  const auto complete = StreamingEvent::imageComplete({EventType::responseImageGenerationCallComplete, "QUJD"});
  EXPECT_EQ(complete.kind(), StreamingEvent::Kind::imageComplete);
  EXPECT_EQ(complete.imageComplete().imageB64, "QUJD");
  // Inequality is checked across two kinds here and within one kind on the next line, where only
  // the text differs; an operator that compared just the kind would pass the first and fail the
  // second.
  EXPECT_NE(created, complete);
  EXPECT_NE(deltaEvent("a"), deltaEvent("b"));
}

}  // namespace
}  // namespace velmora::LLM
