/*
 * Draws image streams from a local server that plays scripted events, and checks what reaches the
 * consumer, how the stream ends and what is recorded beside it. Partial images become the stream's
 * elements, while the completed event feeds the process-wide statics for usage, cost token and
 * image parameters as well as the provider. Tests set those statics before reading them and use a
 * prompt for each draw unless a repeat is the point, because the cache of running requests is
 * shared too. A stream can end before its request does, so the records are awaited separately.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/counting_provider.hpp"
#include "testing/local_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "testing/sse_events.hpp"
#include "testing/stream_reading.hpp"
#include "testing/streaming_openai.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/openai/openai_error.hpp"
#include "velmora/openai/url_error.hpp"
#include "velmora/rest/generations.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/rest/responses_response.hpp"
#include "velmora/streaming/streaming_task_cache.hpp"
#include "velmora/support/base64.hpp"

namespace velmora::LLM {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::completedEvent;
using testing::CountingProvider;
using testing::deltaEvent;
using testing::partialImageEvent;
using testing::Reading;
using Quality = OpenAI::Generations::Request::Quality;
using Background = OpenAI::Generations::Request::Background;
using Size = OpenAI::Generations::Request::Size;
using Completion = OpenAI::ImageGenerationCompletionData;
using Usage = OpenAI::Responses::Response::Usage;

const std::string path = "/v1/responses";
const Bytes png{0x89, 'P', 'N', 'G'};
// The images differ in length and content, so a swapped, lost or repeated one shows in the
// comparison.
const std::vector<Bytes> partials = {{1, 2, 3}, {4, 5}, {6, 7, 8, 9}};
// Has to equal the usage that completedEvent writes into its response, since the recorded static
// is compared with it as a whole.
const Usage usageOfCompletedEvent{1, {0}, 2, {0}, 3};
// The two calls differ in quality and only the first has a size, so a recorded "low" and
// "1024x1024" show that the first call's parameters are taken.
const json imageCallOutput = json::array({{{"type", "image_generation_call"}, {"quality", "low"}, {"size", "1024x1024"}},
                                          {{"type", "image_generation_call"}, {"quality", "high"}}});

class ImageStreams : public testing::StreamingOpenAITest {
 protected:
  // The prompt-text image stream; each test draws prompts of its own, as the task cache is process-wide.
  AsyncThrowingStream<Bytes> draw(const std::string& prompt) const {
    return openAI.streamImageGeneration(prompt, std::nullopt, 3, Quality::low, std::nullopt, std::nullopt, "",
                                        std::nullopt);
  }
};

TEST_F(ImageStreams, ThreePartialImagesArriveInOrderAndTheResponseIsRecorded) {
  // The index is not looked at: arrival order is the order.
  server.on("POST", path,
            testing::eventStream({R"({"type":"response.created","response":{"id":"resp_1"}})",
                                  partialImageEvent(2, base64Encode(partials[0])),
                                  partialImageEvent(0, base64Encode(partials[1])),
                                  partialImageEvent(1, base64Encode(partials[2])),
                                  completedEvent("ct", imageCallOutput, "gpt-4.1-2025-04-14")}));
  for (const auto reading : {Reading::pull, Reading::push}) {
    SCOPED_TRACE(testing::nameOf(reading));
    // The statics outlive a round, so without clearing them the push round could pass on what the
    // pull round recorded.
    testing::ScopedStreamAccounting::clear();
    // A new provider starts with an empty token list, so one token per round can be checked
    // exactly. The value below is built to use it in place of the fixture's openAI.
    provider = std::make_shared<CountingProvider>();
    const OpenAI value(std::nullopt, provider);
    const auto images = testing::readAll(
        value.streamImageGeneration(std::string("a cat, ") + testing::nameOf(reading), std::nullopt, 3, std::nullopt,
                                    std::nullopt, std::nullopt, "", std::nullopt),
        reading);
    EXPECT_EQ(testing::messageOf(images.error), "");
    EXPECT_EQ(images.elements, partials);
    // Quality and size come from the first call in the output. The model is the one the response
    // names, not the one that was asked for.
    EXPECT_EQ(OpenAI::imageGenerationParametersUsed.load(), Completion("low", "1024x1024", "gpt-4.1-2025-04-14"));
    EXPECT_EQ(OpenAI::usage.load(), usageOfCompletedEvent);
    EXPECT_EQ(OpenAI::costToken.load(), "ct");
    EXPECT_EQ(provider->costTokens(), std::vector<std::string>{"ct"});
  }
}

// Bytes that are not UTF-8 beside the image's text do not lose the image.
TEST_F(ImageStreams, APartialImageWithBytesThatAreNotUTF8StillArrives) {
  // The pattern's name goes into the prompt, so each round is a request of its own. Dropping the
  // whole event over its bad bytes would leave the list of images empty.
  for (const auto& pattern : testing::badUTF8Patterns()) {
    SCOPED_TRACE(pattern.name);
    const std::string partial =
        R"({"type":"response.image_generation_call.partial_image","partial_image_index":0,"partial_image_b64":")" +
        base64Encode(partials[0]) + R"(","revised_prompt":"a c@t"})";
    server.on("POST", path, testing::eventStream({testing::withBytes(partial, pattern.bytes), completedEvent("ct")}));
    const auto images = testing::readAll(draw(std::string("a cat with bad bytes: ") + pattern.name), Reading::pull);
    EXPECT_EQ(testing::messageOf(images.error), "");
    EXPECT_EQ(images.elements, std::vector<Bytes>{partials[0]});
  }
}

// Each case scripts one reply and states what the consumer sees and what is recorded, which need
// not agree: after the marker the stream ends with unsafeContent, yet the request is read on and
// its completed event still counts.
TEST_F(ImageStreams, HowTheStreamEnds) {
  const std::string image = base64Encode(partials[0]);
  const auto normally = [](const std::exception_ptr& error) { return error == nullptr; };
  // Returns a check that holds its own copy of the error, since it is called long after this
  // lambda's parameter is gone.
  const auto with = [](OpenAIError expected) {
    return [expected](const std::exception_ptr& error) { return testing::endedWith(error, expected); };
  };
  // True for a lost connection alone. No error, another URLError code or another type of error all
  // give false, the last because the second handler swallows it and falls through to the end.
  const auto cutShort = [](const std::exception_ptr& error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const URLError& e) {
      return e.code() == URLError::Code::networkConnectionLost;
    } catch (...) {
    }
    return false;
  };
  // No reply here produces this value, so an untouched static can be told from one that was
  // written.
  const Completion earlier(std::nullopt, std::nullopt, "earlier");
  struct Case {
    const char* name;
    std::vector<std::string> events;
    bool refuseCostToken;
    std::vector<Bytes> images;
    std::function<bool(const std::exception_ptr&)> ending;
    std::vector<std::string> costTokens;            // submitted to the provider
    std::optional<std::string> costTokenAfter;      // the static, which starts as "earlier"
    std::optional<Completion> parametersAfter;      // the static, which starts as `earlier`
    std::size_t debugWarnings;                      // "Warning! No cost token received in response."
  };
  // The deltas are joined, and the joined text has to be the marker alone: "####MODER" and
  // "ATED####" make it up, while "Here: " before it or " or not" behind it does not. Partial
  // images that cannot be decoded are left out but still count as having come: a stream with
  // nothing else ends normally, whereas one without any partial image ends with
  // unableToDecodeData.
  const std::vector<Case> cases = {
      {"the marker split over two deltas",
       {deltaEvent("####MODER"), deltaEvent("ATED####"), partialImageEvent(0, image), completedEvent("ct", imageCallOutput)},
       false, {}, with(OpenAIError::unsafeContent()), {"ct"}, "ct", Completion("low", "1024x1024", "gpt-4.1-nano"), 0},
      {"the marker in one delta after an image",
       {partialImageEvent(0, image), deltaEvent("####MODERATED####"), partialImageEvent(1, image), completedEvent("ct")},
       false, {partials[0]}, with(OpenAIError::unsafeContent()), {"ct"}, "ct", earlier, 0},
      {"the marker preceded by other text",
       {deltaEvent("Here: "), deltaEvent("####MODERATED####"), partialImageEvent(0, image), completedEvent("ct")}, false,
       {partials[0]}, normally, {"ct"}, "ct", earlier, 0},
      {"the marker followed by more text in the same delta",
       {deltaEvent("####MODERATED#### or not"), partialImageEvent(0, image), completedEvent("ct")}, false, {partials[0]},
       normally, {"ct"}, "ct", earlier, 0},
      {"no partial image", {deltaEvent("I cannot draw."), completedEvent("ct", imageCallOutput)}, false, {},
       with(OpenAIError::unableToDecodeData()), {"ct"}, "ct", Completion("low", "1024x1024", "gpt-4.1-nano"), 0},
      // A body that ends before the answer does is a cut answer, whatever came.
      {"no events at all", {}, false, {}, cutShort, {}, "earlier", earlier, 0},
      {"no completed event", {partialImageEvent(0, image)}, false, {partials[0]}, cutShort, {}, "earlier", earlier, 0},
      // The completed response is the end: nothing after it is delivered, recorded or accounted.
      {"events after the completed response",
       {partialImageEvent(0, image), completedEvent("ct", imageCallOutput), partialImageEvent(1, image),
        completedEvent("ct-2", json::array({{{"quality", "high"}}}), "later")},
       false, {partials[0]}, normally, {"ct"}, "ct", Completion("low", "1024x1024", "gpt-4.1-nano"), 0},
      {"only undecodable partial images",
       {partialImageEvent(0, "not base64!"), partialImageEvent(1, "AAA"), partialImageEvent(2, "AA=="
                                                                                              "\n"),
        completedEvent("ct")},
       false, {}, normally, {"ct"}, "ct", earlier, 0},
      {"an undecodable partial image among good ones",
       {partialImageEvent(0, image), partialImageEvent(1, "Zh=="), partialImageEvent(2, base64Encode(partials[2])),
        completedEvent("ct")},
       false, {partials[0], partials[2]}, normally, {"ct"}, "ct", earlier, 0},
      {"a completed event without output", {partialImageEvent(0, image), completedEvent("ct")}, false, {partials[0]},
       normally, {"ct"}, "ct", earlier, 0},
      {"a completed event with an empty output", {partialImageEvent(0, image), completedEvent("ct", json::array())},
       false, {partials[0]}, normally, {"ct"}, "ct", earlier, 0},
      {"a completed event without a cost token", {partialImageEvent(0, image), completedEvent(std::nullopt)}, false,
       {partials[0]}, normally, {}, "earlier", earlier, 1},
      {"the provider refuses the cost token",
       {partialImageEvent(0, image), partialImageEvent(1, image), completedEvent("ct"), partialImageEvent(2, image)},
       true, {partials[0], partials[0]},
       [](const std::exception_ptr& error) { return testing::messageOf(error) == "no accounting today"; }, {"ct"}, "ct",
       earlier, 0},
      {"a moderation error event",
       {partialImageEvent(0, image), testing::errorEvent("moderation_blocked", "blocked"), partialImageEvent(1, image)},
       false, {partials[0]}, with(OpenAIError::unsafeContent()), {}, "earlier", earlier, 0},
      {"a failed response",
       {partialImageEvent(0, image), R"({"type":"response.failed","response":{"error":{"code":"c","message":"m"}}})"},
       false, {partials[0]}, with(OpenAIError::responseFailed("m")), {}, "earlier", earlier, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    server.on("POST", path, testing::eventStream(test.events));
    provider = std::make_shared<CountingProvider>();
    if (test.refuseCostToken) provider->refuseCostTokensWith("no accounting today");
    // Known starting values show whether a case wrote the statics: a reply without a completed
    // event, or one without a cost token, has to leave "earlier" in place.
    OpenAI::costToken.store("earlier");
    OpenAI::usage.store(std::nullopt);
    OpenAI::imageGenerationParametersUsed.store(earlier);
    testing::LogCapture capture;
    const OpenAI value(std::nullopt, provider);
    const auto images = testing::readAll(
        value.streamImageGeneration(test.name, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "",
                                    std::nullopt),
        Reading::pull);
    EXPECT_EQ(images.elements, test.images);
    EXPECT_TRUE(test.ending(images.error)) << testing::messageOf(images.error);
    // The stream may end before the request does (the marker): the request is read to its end, and the
    // records are written by then.
    ASSERT_TRUE(server.waitForRequests(1));
    // Waits about 500 × 2 ms = 1 s at most, and not at all where no token is expected. Only the
    // provider's list is awaited, so the checks below rely on the statics being written before the
    // token is submitted.
    for (int i = 0; i < 500 && provider->costTokens() != test.costTokens; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(provider->costTokens(), test.costTokens);
    EXPECT_EQ(OpenAI::costToken.load(), test.costTokenAfter);
    EXPECT_EQ(OpenAI::imageGenerationParametersUsed.load(), test.parametersAfter);
    // The expected usage is derived from the script: a completed event in it means that usage is
    // recorded, even when the stream itself ended with an error.
    const bool completed = std::any_of(test.events.begin(), test.events.end(), [](const std::string& event) {
      return event.find("response.completed") != std::string::npos;
    });
    EXPECT_EQ(OpenAI::usage.load(), completed ? std::optional(usageOfCompletedEvent) : std::nullopt);
    // Checks the number of warnings and their level at once; a count of zero gives an empty list
    // to compare with.
    EXPECT_EQ(capture.levelsOf("Warning! No cost token received in response."),
              std::vector<spdlog::level::level_enum>(test.debugWarnings, spdlog::level::debug));
    EXPECT_TRUE(capture.messages("Assert").empty());
  }
}

// Bodies are compared as text, so the expected strings have to keep their keys in the sorted order
// in which nlohmann::json writes them.
TEST_F(ImageStreams, EachOperationSendsItsRequest) {
  // An array with one user message. The first case drops its opening bracket with substr(1) to put
  // the text message in front of it in the same array.
  const std::string imageInput = R"([{"content":[{"detail":"low","image_url":"data:image/png;base64,)" +
                                 base64Encode(png) + R"(","type":"input_image"}],"role":"user"}])";
  const std::string tool =
      R"([{"background":"transparent","model":"gpt-image-1","partial_images":2,"quality":"high","size":"1024x1536","type":"image_generation"}])";
  struct Case {
    const char* name;
    std::function<AsyncThrowingStream<Bytes>(const OpenAI&)> call;
    std::string body;
  };
  // A stored prompt tells a missing list of images from an empty one: without a list neither input
  // nor tools are sent, so the image options have no effect, while an empty list sends "input":[]
  // and the tool. Its instructions go out in the case with an image but not with the empty list.
  // The prompt-text variant sends the tool and the instructions in both its cases, even when the
  // instructions are empty.
  const std::vector<Case> cases = {
      {"prompt text with every option",
       [](const OpenAI& o) {
         return o.streamImageGeneration("a cat", std::vector<Bytes>{png}, 2, Quality::high, Background::transparent,
                                        Size::portrait(), "Draw well.", "gpt-image-1");
       },
       R"({"exclude":["instructions"],"input":[{"content":"a cat","role":"user"},)" + imageInput.substr(1) +
           R"(,"instructions":"Draw well.","model":"gpt-4.1","stream":true,"tools":)" + tool + "}"},
      {"prompt text without options or images",
       [](const OpenAI& o) {
         return o.streamImageGeneration("a dog", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "",
                                        std::nullopt);
       },
       R"({"exclude":["instructions"],"input":"a dog","instructions":"","model":"gpt-4.1","stream":true,"tools":[{"type":"image_generation"}]})"},
      {"stored prompt without images",
       [](const OpenAI& o) {
         return o.streamImageGeneration("pmpt_1", "3", {{"animal", "cat"}}, std::nullopt, 2, Quality::high,
                                        Background::transparent, Size::portrait(), "not sent", "gpt-image-1");
       },
       R"({"exclude":["instructions"],"prompt":{"id":"pmpt_1","variables":{"animal":"cat"},"version":"3"},"stream":true})"},
      {"stored prompt with an empty list of images",
       [](const OpenAI& o) {
         return o.streamImageGeneration("pmpt_1", "3", {}, std::vector<Bytes>{}, 2, Quality::high,
                                        Background::transparent, Size::portrait(), "not sent", "gpt-image-1");
       },
       R"({"exclude":["instructions"],"input":[],"prompt":{"id":"pmpt_1","variables":{},"version":"3"},"stream":true,"tools":)" +
           tool + "}"},
      {"stored prompt with an image and instructions",
       [](const OpenAI& o) {
         return o.streamImageGeneration("pmpt_1", "3", {}, std::vector<Bytes>{png}, 2, Quality::high,
                                        Background::transparent, Size::portrait(), "Draw well.", "gpt-image-1");
       },
       R"({"exclude":["instructions"],"input":)" + imageInput +
           R"(,"prompt":{"id":"pmpt_1","variables":{},"version":"3"},"stream":true,"tools":)" + tool + "}"},
  };
  server.on("POST", path, testing::eventStream({partialImageEvent(0, base64Encode(png)), completedEvent("ct")}));
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto before = server.requestCount();
    const auto images = testing::readAll(test.call(openAI), Reading::pull);
    EXPECT_EQ(testing::messageOf(images.error), "");
    EXPECT_EQ(images.elements, std::vector<Bytes>{png});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(requests.back().body, test.body);
  }

  // The value's model is the text model of the prompt-text variant; the stored prompt sends none.
  const OpenAI withModel(OpenAI::Model::gpt4o, provider);
  // The images are not looked at. Reading to the end finishes this request before the next one
  // starts, which fixes the order that the checks below count back from.
  testing::readAll(withModel.streamImageGeneration("a bird", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                   std::nullopt, "", std::nullopt),
                   Reading::pull);
  testing::readAll(withModel.streamImageGeneration("pmpt_2", "1", {}, std::vector<Bytes>{}, std::nullopt, std::nullopt,
                                                   std::nullopt, std::nullopt, "", std::nullopt),
                   Reading::pull);
  const auto requests = server.requests();
  EXPECT_EQ(requests[requests.size() - 2].json().at("model"), "gpt-4o");
  EXPECT_FALSE(requests.back().json().contains("model"));
}

TEST_F(ImageStreams, TheCredentialErrorIsThrownByTheCallAndOtherFailuresEndTheStream) {
  // The credential is asked for during the call, before anything is sent, so the provider's own
  // exception reaches the caller directly and the server's count stays at zero.
  provider->refuseWith("no credential today");
  EXPECT_THROW(draw("refused"), testing::HostError);
  EXPECT_THROW(openAI.streamImageGeneration("pmpt_1", "1", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, "", std::nullopt),
               testing::HostError);
  EXPECT_EQ(server.requestCount(), 0u);
  provider->refuseWith(std::nullopt);

  server.on("POST", path, testing::Reply::json(429, R"({"error":{"message":"slow down","code":"rate_limit_exceeded"}})"));
  const auto refused = testing::readAll(draw("status"), Reading::pull);
  // The status and the body's message are kept in a URLError; the code in the body does not turn
  // the refusal into an OpenAIError here.
  EXPECT_TRUE(testing::endedWith(refused.error, URLError::rejectedReply(429, "slow down")))
      << testing::messageOf(refused.error);
  EXPECT_TRUE(provider->reused().empty());

  server.on("POST", path, testing::endlessEventStream({partialImageEvent(0, base64Encode(png))}));
  auto first = draw("twice");
  // Reading one image proves that the first request is running. As first stays alive to the end of
  // the test, the second draw with the same prompt finds it still there.
  ASSERT_EQ(first.next(), png);
  const auto second = testing::readAll(draw("twice"), Reading::pull);
  EXPECT_TRUE(testing::endedWith(second.error, OpenAIError::duplicateRequest())) << testing::messageOf(second.error);
}

TEST_F(ImageStreams, AConsumerThatCancelsOrDropsTheStreamStopsTheRequest) {
  server.on("POST", path, testing::endlessEventStream({partialImageEvent(0, base64Encode(png))}));
  // The second ending moves the stream into a local that is destroyed as the lambda returns, so it
  // tests the destructor without a call to cancel().
  const std::vector<std::pair<const char*, std::function<void(AsyncThrowingStream<Bytes>&)>>> endings = {
      {"cancelled", [](AsyncThrowingStream<Bytes>& stream) { stream.cancel(); }},
      {"dropped", [](AsyncThrowingStream<Bytes>& stream) { AsyncThrowingStream<Bytes> gone(std::move(stream)); }},
  };
  // The server's count of abandoned replies runs on: each round adds two, one for the first
  // request and one for its repeat, which makes four after both.
  std::size_t stopped = 0;
  for (const auto& [name, end] : endings) {
    SCOPED_TRACE(name);
    auto stream = draw(name);
    // The request has to be under way before it is ended, or there would be no reply for the
    // server to see abandoned.
    ASSERT_EQ(stream.next(), png);
    end(stream);
    // The reader has left the task cache with the cancel: the same request streams again at once.
    auto again = draw(name);
    EXPECT_EQ(again.next(), png);
    EXPECT_TRUE(server.waitForAbandonedReplies(++stopped)) << "the first request still runs";
    again.cancel();
    EXPECT_TRUE(server.waitForAbandonedReplies(++stopped)) << "the second request still runs";
  }

  // A stream that has ended leaves its request alone: it ends by itself.
  server.on("POST", path, testing::eventStream({partialImageEvent(0, base64Encode(png)), completedEvent("ct")}));
  auto finished = draw("finished");
  const auto images = testing::readAll(std::move(finished), Reading::pull);
  EXPECT_EQ(images.elements, std::vector<Bytes>{png});
  // This wait is meant to run out: a fifth abandoned reply within the 200 ms would mean that the
  // finished request had been cut off.
  EXPECT_FALSE(server.waitForAbandonedReplies(stopped + 1, 200ms));
}

// A stream that ended on the moderation marker leaves its request reading on. Exiting meanwhile
// stops the reader before anything it decodes with is destroyed, however late that was first used.
TEST(ImageStreamsDeathTest, ExitingWhileAnEndedStreamsRequestReadsOnEndsCleanly) {
  // The threadsafe style starts the test program anew for the child. A plain fork would copy locks
  // that other threads may hold but not the threads that would release them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 is the pass. The child leaves with 2 if the stream did not end on the marker, so a
  // broken setup is not taken for a clean exit. The server sends 2000 chunks with 1 ms after each,
  // at least 2 s in all, so the request is still being read when the child exits about 100 ms
  // after the stream's end.
  EXPECT_EXIT(
      {
        auto* server = new testing::LocalServer();  // left running, as a host's threads may be
        // Events for the reader to decode for a few seconds, then the answer's end.
        const std::string images = testing::sseBody(std::vector<std::string>(10, partialImageEvent(0, base64Encode(png))));
        testing::Reply reply(200);
        reply.contentType("text/event-stream").chunk(testing::sseBody({deltaEvent("####MODERATED####")}));
        for (int i = 0; i < 2000; ++i) reply.chunk(images).pause(1ms);
        reply.chunk(testing::sseBody({completedEvent("ct", imageCallOutput)}));
        server->on("POST", path, reply);
        const testing::ScopedOpenAIBaseURL baseURL{server->baseURL()};
        const auto provider = std::make_shared<CountingProvider>();
        const OpenAI openAI(std::nullopt, provider);
        const auto drawn = testing::readAll(
            openAI.streamImageGeneration("a storm", std::nullopt, 3, Quality::low, std::nullopt, std::nullopt, "",
                                         std::nullopt),
            Reading::pull);
        if (!testing::endedWith(drawn.error, OpenAIError::unsafeContent())) std::exit(2);
        std::this_thread::sleep_for(100ms);  // the reader decodes on meanwhile
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The request brings its own key, model and input, so the provider is not asked for a credential,
// but it is still the one that receives the cost token.
TEST_F(ImageStreams, MakeImageDataStreamTakesAFinishedRequest) {
  server.on("POST", path,
            testing::eventStream({partialImageEvent(0, base64Encode(partials[0])), completedEvent("made")}));
  OpenAI::Responses::Request request(Authorization::apiKey("sk-own"), OpenAI::Model::gpt41mini);
  request.stream = true;
  request.input = OpenAI::Responses::Input::string("a fish");
  const auto images = testing::readAll(openAI.makeImageDataStream(request), Reading::pull);
  EXPECT_EQ(testing::messageOf(images.error), "");
  EXPECT_EQ(images.elements, std::vector<Bytes>{partials[0]});
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer sk-own");
  EXPECT_EQ(provider->authorizationRequests(), 0);
  EXPECT_EQ(provider->costTokens(), std::vector<std::string>{"made"});

  // Without a provider for the cost token nothing is sent, and the call still does not throw.
  const OpenAI withoutProvider(std::nullopt, nullptr);
  // The same request as before, so only the missing provider can make the difference.
  const auto refused = testing::readAll(withoutProvider.makeImageDataStream(request), Reading::pull);
  EXPECT_EQ(testing::messageOf(refused.error), "an image stream needs an authorization provider");
  EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
}  // namespace velmora::LLM
