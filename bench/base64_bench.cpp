/*
 * Measures Base64 encoding and decoding speed on one 4 MiB pseudo-random buffer, prepared before
 * the timed loop so only the conversion counts.
 */
#include <benchmark/benchmark.h>

#include <random>

#include "velmora/support/base64.hpp"

namespace {

velmora::Bytes imageSizedBuffer() {
  // The fixed seed yields the same bytes in each run, keeping results comparable.
  std::mt19937 generator(1);
  velmora::Bytes bytes(4 * 1024 * 1024);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

void Base64Encode(benchmark::State& state) {
  const auto bytes = imageSizedBuffer();
  for (auto _ : state) benchmark::DoNotOptimize(velmora::base64Encode(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(Base64Encode);

void Base64Decode(benchmark::State& state) {
  const auto text = velmora::base64Encode(imageSizedBuffer());
  for (auto _ : state) benchmark::DoNotOptimize(velmora::base64Decode(text));
  // Counts Base64 characters, about 4/3 of the raw bytes that Base64Encode counts, so the two
  // rates differ in basis.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Base64Decode);

}  // namespace
