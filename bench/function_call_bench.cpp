// The cost of a function call's argument deltas in a streamed answer: StreamingEvent::decodeLine of an
// argument delta line and of a function_call item's added line, shaped as the API sends them, beside
// the JSON-only road (nlohmann/json for the probe and the record).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>

#include "streaming/event_json_decoder.hpp"
#include "velmora/streaming/streaming_event.hpp"

namespace {

using StreamingEvent = velmora::LLM::OpenAI::StreamingResponses::StreamingEvent;

// The shape of the API's argument delta events (obfuscation included), 205 bytes.
constexpr std::string_view kArgumentsDeltaLine =
    R"(data: {"type":"response.function_call_arguments.delta","sequence_number":7,"item_id":"fc_0fe8ac2aae18ca0c0069c71b4694fc819683c9cbd80f829110","output_index":1,"delta":"\"Oslo","obfuscation":"Xh2nUl3d9Q2hF"})";

constexpr std::string_view kItemAddedLine =
    R"(data: {"type":"response.output_item.added","sequence_number":3,"output_index":1,"item":{"id":"fc_0fe8ac2aae18ca0c0069c71b4694fc819683c9cbd80f829110","type":"function_call","status":"in_progress","arguments":"","call_id":"call_QW3kNv5T0bqE2xv6dYc1l2Ji","name":"get_weather"}})";

void DecodeLine(benchmark::State& state, std::string_view line) {
  StreamingEvent::Decoder decoder;
  for (auto _ : state) benchmark::DoNotOptimize(StreamingEvent::decodeLine(line, decoder));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

void DecodeLineJSONOnly(benchmark::State& state, std::string_view line) {
  constexpr std::size_t prefix = 6;  // "data: "
  for (auto _ : state) benchmark::DoNotOptimize(velmora::detail::decodeEventJSON(line.substr(prefix)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

BENCHMARK_CAPTURE(DecodeLine, ArgumentsDelta, kArgumentsDeltaLine);
BENCHMARK_CAPTURE(DecodeLineJSONOnly, ArgumentsDelta, kArgumentsDeltaLine);
BENCHMARK_CAPTURE(DecodeLine, FunctionCallAdded, kItemAddedLine);
BENCHMARK_CAPTURE(DecodeLineJSONOnly, FunctionCallAdded, kItemAddedLine);

}  // namespace
