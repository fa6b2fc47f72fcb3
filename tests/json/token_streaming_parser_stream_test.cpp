// The stream operations of the token streaming parser: order, the input's end and error, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/token_state_parser.hpp"
#include "testing/token_parser_run.hpp"
#include "velmora/json/token_streaming_parser.hpp"

namespace velmora {
namespace {

using LLM::TokenStreamingParser;
using testing::TokenEvent;
using testing::TokenState;

struct Point {
  int a = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
// An object without "a" and one whose "a" is no number both make this throw. Such objects are
// passed over by parseObjects, which the tests use to mix values that decode with values that
// don't.
void from_json(const nlohmann::json& json, Point& point) { point.a = json.at("a").get<int>(); }

// Point decoded by a tryFromJSON alone (it has no from_json, which parseObjects does not need then):
// refuses what has no integer "a", without throwing, and counts its calls (the stages may run on the
// feeding thread).
struct CheckedPoint {
  int a = 0;
};
std::atomic<int> checkedPointDecodes{0};
bool tryFromJSON(const nlohmann::json& json, CheckedPoint& point) {
  ++checkedPointDecodes;
  const auto a = json.find("a");
  if (a == json.end() || !a->is_number_integer()) return false;
  point.a = a->get<int>();
  return true;
}

// A type of its own, so that EXPECT_THROW tells the feed's error from one the parser raises
// itself.
struct FeedError : std::runtime_error {
  FeedError() : std::runtime_error("the feed broke") {}
};

// Reads until next() gives an empty optional. If the stream ends with an error, next() throws and
// what was read so far is lost, so tests that check elements before a failure run their own loop.
template <typename T>
std::vector<T> drain(AsyncThrowingStream<T>& stream) {
  std::vector<T> out;
  while (auto element = stream.next()) out.push_back(std::move(*element));
  return out;
}

// A fragment stream fed from a thread of its own, as a model's deltas arrive; ends with `error` if given.
AsyncThrowingStream<std::string> fedFromAnotherThread(std::vector<std::string> fragments, std::thread& feeder,
                                                      std::exception_ptr error = nullptr) {
  auto made = AsyncThrowingStream<std::string>::makeStream();
  // The thread owns its fragments and a continuation, so both outlive this call. The caller has to
  // join `feeder` before it goes out of scope, or the destructor of std::thread terminates the
  // program.
  feeder = std::thread([fragments = std::move(fragments), continuation = made.second, error] {
    for (const auto& fragment : fragments) continuation.yield(fragment);
    continuation.finish(error);
  });
  return std::move(made.first);
}

TEST(TokenStreamingParserStreams, StagesDeliverInOrderWhateverThreadFeedsThem) {
  // The cuts fall between a key and its ":" and between a ":" and its value. Of the five objects,
  // `{"b":0}` and `{"a":"x"}` don't decode, which leaves 1, 2 and 3 in input order.
  const std::vector<std::string> fragments{R"({"a":1}[{"a")", R"(:2},{"b":0}, {"a":)", "3}]", R"({"a":"x"})"};
  std::thread feeder;
  auto points = TokenStreamingParser::parseObjects<Point>(
      TokenStreamingParser::parseEvents(fedFromAnotherThread(fragments, feeder)));
  std::vector<Point> received;
  for (const auto& point : points) received.push_back(point);
  feeder.join();
  EXPECT_EQ(received, (std::vector<Point>{{1}, {2}, {3}}));

  std::thread secondFeeder;
  auto states = TokenStreamingParser::parseStateTokens(
      TokenStreamingParser::parseEvents(fedFromAnotherThread(fragments, secondFeeder)));
  std::vector<std::string> rendered;
  for (const auto& state : states) rendered.push_back(testing::render(state));
  secondFeeder.join();
  EXPECT_EQ(rendered, testing::structureOf(fragments).states);
}

// Every completed object, at any depth, goes to the hook once, and what it accepts is what Point's
// from_json decodes.
TEST(TokenStreamingParserStreams, ObjectsDecodeByTheTypesTryFromJSONWhenItHasOne) {
  struct Case {
    std::vector<std::string> fragments;
    std::vector<int> values;
    int objects;
  };
  const std::vector<Case> cases{
      {{R"([{"a":1},{"a":"x"},{"b":2},{"a")", R"(:3}])"}, {1, 3}, 4},
      {{R"({"p":{"a":5},"a":6})"}, {5, 6}, 2},  // inner first, then the outer object
      {{R"({"items":[{"a":1},{"b":{"c":{}}}],"a":9})"}, {1, 9}, 5},
      {{R"({"n":{"m":{"a":"2"}}}{"a":7})"}, {7}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fragments.front());
    std::vector<Point> expected;
    for (const int value : c.values) expected.push_back({value});
    std::thread feeder;
    auto points = TokenStreamingParser::parseObjects<Point>(
        TokenStreamingParser::parseEvents(fedFromAnotherThread(c.fragments, feeder)));
    EXPECT_EQ(drain(points), expected);
    feeder.join();

    checkedPointDecodes = 0;
    std::thread checkedFeeder;
    auto checked = TokenStreamingParser::parseObjects<CheckedPoint>(
        TokenStreamingParser::parseEvents(fedFromAnotherThread(c.fragments, checkedFeeder)));
    std::vector<Point> received;
    for (const auto& point : drain(checked)) received.push_back({point.a});
    checkedFeeder.join();
    EXPECT_EQ(received, expected);
    EXPECT_EQ(checkedPointDecodes, c.objects);
  }
}

TEST(TokenStreamingParserStreams, EventsMatchTheLexingStage) {
  auto made = AsyncThrowingStream<std::string>::makeStream();
  auto events = TokenStreamingParser::parseEvents(std::move(made.first));  // returns before any input
  const std::vector<std::string> fragments{"[\"\\u00", "e9 \xE6", "\x9D\xB1\", 1", "2]", "\"\xE6"};
  for (const auto& fragment : fragments) made.second.yield(fragment);
  made.second.finish();
  // The last fragment leaves a UTF-8 sequence open; the end of input hands its byte on.
  EXPECT_EQ(testing::render(drain(events)), testing::render(testing::lexFragments(fragments)));
}

TEST(TokenStreamingParserStreams, TheInputsErrorReachesTheEndOfThePipelineUnchanged) {
  std::thread feeder;
  auto points = TokenStreamingParser::parseObjects<Point>(TokenStreamingParser::parseEvents(
      fedFromAnotherThread({R"({"a":1})", R"({"a")"}, feeder, std::make_exception_ptr(FeedError()))));
  std::vector<Point> received;
  EXPECT_THROW(
      {
        while (auto point = points.next()) received.push_back(*point);
      },
      FeedError);
  feeder.join();
  EXPECT_EQ(received, (std::vector<Point>{{1}}));
  EXPECT_THROW((void)points.next(), FeedError);  // and it stays the stream's end
}

TEST(TokenStreamingParserStreams, TheOutputFinishesWhenTheInputDoesWhateverIsLeftOpen) {
  // A number completes only at the separator or closer after it, so `[1, 2` gives `value:1` alone,
  // `{"a":1` gives only `key:a`, and `42` gives nothing.
  for (const std::string text : {R"({"a":[1,"unterminated)", R"({"a":1)", "[1, 2", R"("\u00)", "42"}) {
    auto made = AsyncThrowingStream<std::string>::makeStream();
    auto states = TokenStreamingParser::parseStateTokens(TokenStreamingParser::parseEvents(std::move(made.first)));
    made.second.yield(text);
    made.second.finish();
    std::vector<std::string> rendered;
    for (const auto& state : drain(states)) rendered.push_back(testing::render(state));
    EXPECT_EQ(rendered, testing::structureOf({text}).states) << text;  // what completed; the rest is dropped
  }
}

TEST(TokenStreamingParserStreams, AStructuralFailureEndsTheOutputAndCancelsTheInput) {
  auto made = AsyncThrowingStream<TokenEvent>::makeStream();
  std::atomic<bool> inputCancelled{false};
  // An ordinary finish would leave the flag false, so true proves a cancellation.
  made.second.onTermination(
      [&](StreamTermination termination) { inputCancelled = termination == StreamTermination::cancelled; });
  auto states = TokenStreamingParser::parseStateTokens(std::move(made.first));
  // The "," completes the 1, then the object awaits a key and the 2 fails. Nothing has read
  // `states` yet, so the failure has to reach the input while events are fed, not when the output
  // is read.
  for (const auto& event : testing::lexFragments({R"({"a":1,2)"})) made.second.yield(event);
  EXPECT_FALSE(made.second.yield(TokenEvent::endObject()));  // refused: the input was cancelled
  EXPECT_TRUE(inputCancelled);
  std::vector<std::string> rendered;
  try {
    for (const auto& state : states) rendered.push_back(testing::render(state));
    ADD_FAILURE() << "no error";
  } catch (const TokenStreamingParser::StateStackError& error) {
    EXPECT_EQ(error, TokenStreamingParser::StateStackError::unexpectedState(
                         "Didn't expect a number while awaiting a key"));
  }
  EXPECT_EQ(rendered, (std::vector<std::string>{"key:a", "value:1"}));
}

// What the structure stage makes of the lexer's events from the `skipped`-th on.
testing::StructureRun structureOfEventsFrom(const std::vector<std::string>& fragments, std::size_t skipped) {
  const auto events = testing::lexFragments(fragments);
  detail::TokenStateParser parser;
  testing::StructureRun run;
  try {
    for (std::size_t i = skipped; i < events.size(); ++i) {
      parser.consume(events[i], [&](const TokenState& state) { run.states.push_back(testing::render(state)); });
    }
  } catch (...) {
    run.error = testing::renderCurrentException();
  }
  return run;
}

// Chained, the later stage takes the lexing over; whatever the lexer's output held or had handed out by
// then, the states are those of the events it had not handed out, and a failure ends the run alike.
TEST(TokenStreamingParserStreams, ALaterStageTakesTheLexingOverWhereverItsOutputStands) {
  const std::vector<std::vector<std::string>> texts{
      {R"({"k\u00)", R"(e9y":[1,-2.5e3,tr)", R"(ue,null],"s":"a\\b\"c)", "\"}{\"g\":\"Gr\xC3", "\xBC\"}"},
      {R"({"a":1,)", "2", "}", R"({"b":3})"},  // fails at the 2
  };
  for (const auto& fragments : texts) {
    for (std::size_t yieldedBefore = 0; yieldedBefore <= fragments.size(); ++yieldedBefore) {
      for (const std::size_t taken : {0, 1, 3}) {
        for (const bool finishedBefore : {false, true}) {
          if (finishedBefore && yieldedBefore < fragments.size()) continue;
          if (taken > 0 && yieldedBefore == 0) continue;  // next() would wait (each first fragment makes 3 events)
          SCOPED_TRACE(::testing::Message() << fragments.front() << " yielded before " << yieldedBefore << ", taken "
                                            << taken << (finishedBefore ? ", finished before" : ""));
          auto made = AsyncThrowingStream<std::string>::makeStream();
          auto events = TokenStreamingParser::parseEvents(std::move(made.first));
          for (std::size_t i = 0; i < yieldedBefore; ++i) made.second.yield(fragments[i]);
          if (finishedBefore) made.second.finish();
          std::size_t handedOut = 0;
          while (handedOut < taken && events.next()) ++handedOut;
          auto states = TokenStreamingParser::parseStateTokens(std::move(events));
          for (std::size_t i = yieldedBefore; i < fragments.size(); ++i) made.second.yield(fragments[i]);
          made.second.finish();
          testing::StructureRun run;
          try {
            for (const auto& state : states) run.states.push_back(testing::render(state));
          } catch (...) {
            run.error = testing::renderCurrentException();
          }
          EXPECT_EQ(run, structureOfEventsFrom(fragments, handedOut));
        }
      }
    }
  }
}

// The take-over while another thread lexes: every object arrives once, in order.
TEST(TokenStreamingParserStreams, TheTakeOverHoldsWhileAnotherThreadFeedsTheLexer) {
  std::vector<std::string> fragments;
  std::vector<Point> expected;
  for (int i = 0; i < 200; ++i) {
    fragments.push_back(R"({"a":)" + std::to_string(i));
    fragments.push_back(R"(,"b":"x\"y"})");
    expected.push_back({i});
  }
  for (int round = 0; round < 50; ++round) {
    std::thread feeder;
    auto events = TokenStreamingParser::parseEvents(fedFromAnotherThread(fragments, feeder));
    std::this_thread::yield();
    auto points = TokenStreamingParser::parseObjects<Point>(std::move(events));
    const auto received = drain(points);
    feeder.join();
    ASSERT_EQ(received, expected) << "round " << round;
  }
}

TEST(TokenStreamingParserStreams, DroppingTheOutputCancelsTheInput) {
  auto made = AsyncThrowingStream<std::string>::makeStream();
  std::atomic<bool> inputCancelled{false};
  made.second.onTermination(
      [&](StreamTermination termination) { inputCancelled = termination == StreamTermination::cancelled; });
  {
    // Each stage is moved into the next, so the end of this block drops the whole chain with its
    // one object unread. The cancellation has to pass back through both stages to reach the text
    // stream.
    auto points = TokenStreamingParser::parseObjects<Point>(TokenStreamingParser::parseEvents(std::move(made.first)));
    made.second.yield(R"({"a":1})");
  }
  EXPECT_TRUE(inputCancelled);
  EXPECT_FALSE(made.second.yield(R"({"a":2})"));
}

}  // namespace
}  // namespace velmora
