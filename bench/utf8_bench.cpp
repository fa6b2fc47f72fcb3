/*
 * Measures UTF-8 validation throughput over about 1 MiB of repeated valid text, built before the
 * timed loop.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "velmora/support/utf8.hpp"

namespace {

// Appends whole pieces, so no sequence is cut: a 12-byte piece ends at 1,048,584 bytes. An empty
// piece would loop forever.
std::string repeated(std::string_view piece) {
  std::string text;
  while (text.size() < 1024 * 1024) text += piece;
  return text;
}

void ValidateUTF8(benchmark::State& state, std::string_view piece) {
  const auto text = repeated(piece);
  for (auto _ : state) benchmark::DoNotOptimize(velmora::isValidUTF8(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(ValidateUTF8, ascii, "{\"name\": \"An ordinary JSON answer\", \"count\": 12}, ");
// Mixes sequences of one to four bytes.
BENCHMARK_CAPTURE(ValidateUTF8, mixed, "R\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 caf\xC3\xA9 \xF0\x9F\x98\x80, ");
BENCHMARK_CAPTURE(ValidateUTF8, cjk, "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C");

}  // namespace
