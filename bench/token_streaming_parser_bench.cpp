// The token streaming parser over a structured answer as a model streams it: an object holding a list
// of small objects (strings with escapes and non-ASCII text, numbers, booleans, null, nested arrays),
// delivered in fragments of 4 characters. Lexing alone, and lexing, structure and decoding together,
// at 1, 2 and 4 MB: the time should grow linearly with the size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/token_event_parser.hpp"
#include "json/token_object_parser.hpp"
#include "json/token_state_parser.hpp"
#include "velmora/json/token_streaming_parser.hpp"
#include "velmora/support/async_throwing_stream.hpp"

namespace {

using velmora::LLM::TokenStreamingParser;

struct Item {
  std::int64_t id = 0;
  std::string name;
  double score = 0;
  bool active = false;
  std::vector<std::string> tags;
  std::vector<std::vector<std::int64_t>> matrix;
  std::string note;
};
void from_json(const nlohmann::json& json, Item& item) {
  json.at("id").get_to(item.id);
  json.at("name").get_to(item.name);
  json.at("score").get_to(item.score);
  json.at("active").get_to(item.active);
  json.at("tags").get_to(item.tags);
  json.at("matrix").get_to(item.matrix);
  json.at("note").get_to(item.note);
}

// The same type with a decode that tells an object of another shape without throwing (see
// velmora/json/try_from_json.hpp): each key present with its type, then from_json.
struct CheckedItem : Item {};
void from_json(const nlohmann::json& json, CheckedItem& item) { from_json(json, static_cast<Item&>(item)); }
bool tryFromJSON(const nlohmann::json& json, CheckedItem& item) {
  using Type = nlohmann::json::value_t;
  const auto has = [&](const char* key, std::initializer_list<Type> types) {
    const auto found = json.find(key);
    return found != json.end() && std::find(types.begin(), types.end(), found->type()) != types.end();
  };
  if (!json.is_object() || !has("id", {Type::number_integer, Type::number_unsigned}) || !has("name", {Type::string}) ||
      !has("score", {Type::number_float, Type::number_integer, Type::number_unsigned}) ||
      !has("active", {Type::boolean}) || !has("tags", {Type::array}) || !has("matrix", {Type::array}) ||
      !has("note", {Type::string})) {
    return false;
  }
  from_json(json, item);  // only an element of tags or matrix can still be of another type, and throw
  return true;
}

std::string answerOfSize(std::size_t megabytes) {
  const std::size_t size = megabytes * 1024 * 1024;
  std::string text = "{\"title\": \"Structured answer\", \"items\": [\n";
  for (std::int64_t i = 0; text.size() < size; ++i) {
    if (i > 0) text += ",\n";
    text += "  {\"id\": " + std::to_string(i) + ", \"name\": \"item number " + std::to_string(i) +
            "\", \"score\": " + std::to_string(i % 1000) + ".25e-1, \"active\": " + (i % 2 ? "true" : "false") +
            ", \"parent\": null, \"tags\": [\"alpha\", \"beta\", \"gamma\"], \"matrix\": [[1, 2, 3], [-4, 5]]," +
            " \"note\": \"Gr\xC3\xBC\xC3\x9F" "e aus \xE6\x9D\xB1\xE4\xBA\xAC \xE2\x9C\x93 \\\"quoted\\\" \\u00e9\\n"
            " caf\xC3\xA9 \xF0\x9F\x98\x80\"}";
  }
  text += "\n]}";
  return text;
}

// Fragments of 4 characters (Unicode scalars: a fragment never ends inside a UTF-8 sequence).
std::vector<std::string> fragmentsOf(const std::string& text) {
  std::vector<std::string> fragments;
  std::string fragment;
  int characters = 0;
  for (const char byte : text) {
    const bool continuation = (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
    if (!continuation && characters == 4) {
      fragments.push_back(std::move(fragment));
      fragment.clear();
      characters = 0;
    }
    if (!continuation) ++characters;
    fragment += byte;
  }
  fragments.push_back(std::move(fragment));
  return fragments;
}

struct Input {
  std::size_t bytes;
  std::vector<std::string> fragments;
};

const Input& inputOfSize(std::size_t megabytes) {
  static std::vector<Input> inputs(5);
  Input& input = inputs.at(megabytes);
  if (input.fragments.empty()) {
    const auto text = answerOfSize(megabytes);
    input = {text.size(), fragmentsOf(text)};
  }
  return input;
}

void finishRun(benchmark::State& state, const Input& input) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.bytes));
  state.SetComplexityN(static_cast<std::int64_t>(input.bytes));
}

using Kind = TokenStreamingParser::JSONEvent::Kind;

// One run of the parser over an input: the timed part is feeding every fragment and the end of input.
// The structure stage keeps every completed value to the end of its input (a later "]" or "}" may
// still take it in), so a run ends holding a tree of the whole answer; releasing that tree is timed
// only where `timeRelease` says so (it is the allocator's work, see bench/README.md).
template <typename Run>
void timeRuns(benchmark::State& state, bool timeRelease) {
  const auto& input = inputOfSize(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::optional<Run> run;
    run.emplace();
    for (const auto& fragment : input.fragments) run->consume(fragment);
    run->finish();
    if (!timeRelease) state.PauseTiming();
    run.reset();
    if (!timeRelease) state.ResumeTiming();
  }
  finishRun(state, input);
}

// Stage 1, one event per character (the lexing stage's own output).
struct LexingRun {
  velmora::detail::TokenEventParser lexer;
  std::size_t events = 0;
  void consume(std::string_view fragment) {
    lexer.consume(fragment, [this](Kind, std::string_view) { ++events; });
  }
  void finish() {
    lexer.finish([this](Kind, std::string_view) { ++events; });
    benchmark::DoNotOptimize(events);
  }
};

// Stages 1 and 2, as a consumer of the structure stage's states sees them.
struct StructureRun {
  velmora::detail::TokenEventParser lexer{velmora::detail::TokenEventParser::Delivery::stringRuns};
  velmora::detail::TokenStateParser structure;
  std::size_t states = 0;
  void consume(std::string_view fragment) {
    lexer.consume(fragment, [this](Kind kind, std::string_view c) { feed(kind, c); });
  }
  void finish() {
    lexer.finish([this](Kind kind, std::string_view c) { feed(kind, c); });
    benchmark::DoNotOptimize(states);
  }
  void feed(Kind kind, std::string_view character) {
    structure.consume(kind, character, [this](const TokenStreamingParser::State&) { ++states; });
  }
};

// Stages 1 to 3 as the typed streaming driver chains them: every completed object decoded.
struct DecodingRun {
  velmora::detail::TokenEventParser lexer{velmora::detail::TokenEventParser::Delivery::stringRuns};
  velmora::detail::TokenObjectParser objects;
  const velmora::detail::TokenObjectParser::ObjectSink onObject{[this](const nlohmann::json& object) {
    try {
      benchmark::DoNotOptimize(object.get<Item>());
      ++items;
    } catch (const std::exception&) {
      // the enclosing answer object is not an Item
    }
  }};
  std::size_t items = 0;
  void consume(std::string_view fragment) {
    lexer.consume(fragment, [this](Kind kind, std::string_view c) { objects.consume(kind, c, onObject); });
  }
  void finish() {
    lexer.finish([this](Kind kind, std::string_view c) { objects.consume(kind, c, onObject); });
    benchmark::DoNotOptimize(items);
  }
};

// The stream operations chained, parseEvents into parseObjects, fed from this thread: on top of the
// stages, every event is a JSONEvent passed through a stream.
template <typename T = Item>
struct StreamRun {
  std::pair<velmora::AsyncThrowingStream<std::string>, velmora::AsyncThrowingStream<std::string>::Continuation>
      input = velmora::AsyncThrowingStream<std::string>::makeStream();
  velmora::AsyncThrowingStream<T> items =
      TokenStreamingParser::parseObjects<T>(TokenStreamingParser::parseEvents(std::move(input.first)));
  void consume(std::string_view fragment) { input.second.yield(std::string(fragment)); }
  void finish() {
    input.second.finish();
    std::size_t count = 0;
    while (items.next()) ++count;
    benchmark::DoNotOptimize(count);
  }
};

// 1,000,000 objects that do not decode as Item ({"b":0}), in a list that no object encloses: 8 MB in
// fragments of 4 characters through the stream operations. The counter is the heap the run holds
// when its input has ended (glibc's count of the bytes allocated, before and after). T is Item (each
// object refused by from_json's exception) or CheckedItem (refused by its tryFromJSON).
template <typename T>
void StreamOperationsSkipping(benchmark::State& state) {
  static const Input input = [] {
    std::string text = "[";
    for (int i = 0; i < 1'000'000; ++i) text += i == 0 ? "{\"b\":0}" : ",{\"b\":0}";
    text += "]";
    return Input{text.size(), fragmentsOf(text)};
  }();
  for (auto _ : state) {
    const auto heapBefore = mallinfo2().uordblks;
    std::optional<StreamRun<T>> run;
    run.emplace();
    for (const auto& fragment : input.fragments) run->consume(fragment);
    state.counters["heap_MB"] = static_cast<double>(mallinfo2().uordblks - heapBefore) / 1e6;
    run->finish();
    state.PauseTiming();
    run.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.bytes));
}

void Lexing(benchmark::State& state) { timeRuns<LexingRun>(state, false); }
void LexingStructure(benchmark::State& state) { timeRuns<StructureRun>(state, false); }
void LexingStructureDecoding(benchmark::State& state) { timeRuns<DecodingRun>(state, false); }
void LexingStructureDecodingWithRelease(benchmark::State& state) { timeRuns<DecodingRun>(state, true); }
void StreamOperations(benchmark::State& state) { timeRuns<StreamRun<>>(state, false); }

// Each at 1, 2 and 4 MB. On a shared machine the fastest repetition ("min") is the one least disturbed.
void sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
  benchmark->ComputeStatistics("min", [](const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
  });
}
BENCHMARK(Lexing)->Apply(sizes);
BENCHMARK(LexingStructure)->Apply(sizes);
BENCHMARK(LexingStructureDecoding)->Apply(sizes);
BENCHMARK(LexingStructureDecodingWithRelease)->Apply(sizes);
BENCHMARK(StreamOperations)->Apply(sizes);
BENCHMARK(StreamOperationsSkipping<Item>)->Name("StreamOperationsSkipping")->Unit(benchmark::kMillisecond);
BENCHMARK(StreamOperationsSkipping<CheckedItem>)->Name("StreamOperationsSkippingTryFromJSON")->Unit(benchmark::kMillisecond);

}  // namespace
