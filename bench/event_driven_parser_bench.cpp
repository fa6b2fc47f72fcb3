// The event-driven list parser over structured answers of 1, 2 and 4 MB, fed in fragments of
// 4 bytes, the way a model streams them. Equal MB/s across the three sizes means linear cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/json/event_driven_parser.hpp"

namespace {

using nlohmann::json;

constexpr std::size_t megabyte = 1 << 20;
constexpr std::size_t fragmentLength = 4;

struct Product {
  std::int64_t id = 0;
  std::string name;
  std::string description;
  std::vector<std::string> tags;
  double score = 0;
  json details;
};

void from_json(const json& j, Product& product) {
  j.at("id").get_to(product.id);
  j.at("name").get_to(product.name);
  j.at("description").get_to(product.description);
  j.at("tags").get_to(product.tags);
  j.at("score").get_to(product.score);
  product.details = j.at("details");
}

std::string product(std::size_t id, std::size_t descriptionLength) {
  std::string description = "A \\\"quoted\\\" remark {with braces} and a \\\\ backslash; ";
  while (description.size() < descriptionLength) description += "more words about product " + std::to_string(id) + ". ";
  return "{\"id\": " + std::to_string(id) + ", \"name\": \"Product " + std::to_string(id) + "\", \"description\": \"" +
         description + "\", \"tags\": [\"alpha\", \"beta\", \"gamma\"], \"score\": 0.75, \"details\": " +
         "{\"weight\": 1.5, \"dimensions\": [10, 20, 30], \"origin\": {\"country\": \"NZ\"}}}";
}

// {"title": ..., "summary": <preamble>, "items": [<products until the text has the size>]}
std::string answer(std::size_t size, std::size_t preambleLength, std::size_t descriptionLength) {
  std::string text = "{\"title\": \"Catalogue\", \"summary\": \"";
  while (text.size() < preambleLength) text += "Lists \\\"items\\\" { and } of the shop, as promised. ";
  text += "\", \"items\": [";
  for (std::size_t id = 1; text.size() < size; ++id) text += (id > 1 ? ", " : "") + product(id, descriptionLength);
  return text + "]}";
}

std::vector<std::string_view> fragments(const std::string& text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size(); i += fragmentLength) out.push_back(std::string_view(text).substr(i, fragmentLength));
  return out;
}

void runParser(benchmark::State& state, const std::string& text, std::size_t expectedItems) {
  const auto pieces = fragments(text);
  for (auto _ : state) {
    std::size_t items = 0;
    velmora::LLM::EventDrivenParser<Product> parser("items", [&](Product) { ++items; });
    for (const auto piece : pieces) parser.process(piece);
    if (items != expectedItems) state.SkipWithError("wrong number of items");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["items"] = static_cast<double>(expectedItems);
}

std::size_t countItems(const std::string& text) {
  std::size_t items = 0;
  velmora::LLM::EventDrivenParser<Product> parser("items", [&](Product) { ++items; });
  parser.process(text);
  return items;
}

// Many items of a few hundred bytes each, decoded into a struct.
void BM_ListParser_Items(benchmark::State& state) {
  const auto text = answer(static_cast<std::size_t>(state.range(0)) * megabyte, 200, 200);
  runParser(state, text, countItems(text));
}

// One item as large as the whole answer: the unfinished item is carried from call to call.
void BM_ListParser_OneLargeItem(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) * megabyte;
  const auto text = answer(size, 0, size);
  runParser(state, text, 1);
}

// Text of the answer's size before the list opens: the search for the opening.
void BM_ListParser_LongPreamble(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) * megabyte;
  const auto text = answer(size + 10000, size, 200);
  runParser(state, text, countItems(text));
}

// The cutting alone, without decoding: where the time goes when items are small.
void BM_ListScanner_Items(benchmark::State& state) {
  const auto text = answer(static_cast<std::size_t>(state.range(0)) * megabyte, 200, 200);
  const auto pieces = fragments(text);
  for (auto _ : state) {
    velmora::detail::EventDrivenListScanner scanner("items");
    std::size_t bytes = 0;
    for (const auto piece : pieces) {
      scanner.append(piece);
      while (const auto object = scanner.nextObject()) bytes += object->size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ListParser_Items)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListParser_OneLargeItem)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListParser_LongPreamble)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListScanner_Items)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
