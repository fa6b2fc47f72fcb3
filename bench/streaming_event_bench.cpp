// StreamingEvent::decodeLine per line, the hot path of every streamed answer: a recorded text-delta
// line, the lines it passes over, a function call's argument delta and item, a partial image of 1.5 MB
// of Base64 and the completed event of a long answer. The JSON-only road
// (nlohmann/json for the probe and the record, what every line would cost without the scan) is
// measured beside it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "streaming/event_data_decoder.hpp"
#include "streaming/event_json_decoder.hpp"
#include "streaming/event_line_scanner.hpp"
#include "streaming/event_stream_parser.hpp"
#include "transport/line_splitter.hpp"
#include "velmora/streaming/streaming_event.hpp"
#include "velmora/support/base64.hpp"

namespace {

using StreamingEvent = velmora::LLM::OpenAI::StreamingResponses::StreamingEvent;

// Recorded from the API (web search stream), 237 bytes.
constexpr std::string_view kDeltaLine =
    R"(data: {"type":"response.output_text.delta","content_index":0,"delta":" of","item_id":"msg_0fe8ac2aae18ca0c0069c71b4694fc819683c9cbd80f829110","logprobs":[],"obfuscation":"fB17gknOS1WQ2","output_index":1,"sequence_number":10})";

// Recorded from the API (plain text stream), 750 bytes: a type the decoder does not know.
constexpr std::string_view kInProgressLine =
    R"(data: {"type":"response.in_progress","sequence_number":1,"response":{"id":"resp_0b70e4946283a4df0068c9ef5ef4d88194adeeb6e2283d609a","object":"response","created_at":1758064478,"status":"in_progress","background":false,"error":null,"incomplete_details":null,"instructions":null,"max_output_tokens":null,"max_tool_calls":null,"model":"gpt-4o-mini-2024-07-18","output":[],"parallel_tool_calls":true,"previous_response_id":null,"prompt_cache_key":null,"reasoning":{"effort":null,"summary":null},"safety_identifier":null,"service_tier":"auto","store":true,"temperature":1.0,"text":{"format":{"type":"text"},"verbosity":"medium"},"tool_choice":"auto","tools":[],"top_logprobs":0,"top_p":1.0,"truncation":"disabled","usage":null,"user":null,"metadata":{}}})";

// The shape of the API's argument delta events (obfuscation included), 205 bytes.
constexpr std::string_view kArgumentsDeltaLine =
    R"(data: {"type":"response.function_call_arguments.delta","sequence_number":7,"item_id":"fc_0fe8ac2aae18ca0c0069c71b4694fc819683c9cbd80f829110","output_index":1,"delta":"\"Oslo","obfuscation":"Xh2nUl3d9Q2hF"})";

// A function call's item added.
constexpr std::string_view kItemAddedLine =
    R"(data: {"type":"response.output_item.added","sequence_number":3,"output_index":1,"item":{"id":"fc_0fe8ac2aae18ca0c0069c71b4694fc819683c9cbd80f829110","type":"function_call","status":"in_progress","arguments":"","call_id":"call_QW3kNv5T0bqE2xv6dYc1l2Ji","name":"get_weather"}})";

// A partial image event of the shape the API sends, with 1.5 MB of Base64 (random bytes).
std::string partialImageLine() {
  std::mt19937 generator(1);
  velmora::Bytes image(1125 * 1024);
  for (auto& byte : image) byte = static_cast<std::uint8_t>(generator());
  return R"(data: {"type":"response.image_generation_call.partial_image","sequence_number":3,"output_index":0,)"
         R"("item_id":"ig_1","partial_image_index":0,"size":"1024x1024","quality":"high","background":"opaque",)"
         R"("output_format":"png","partial_image_b64":")" +
         velmora::base64Encode(image) + "\"}";
}

// The completed event at the end of a 200 KB answer: the response repeats the whole text.
std::string completedLine() {
  const std::string answer(200000, 'a');
  return R"(data: {"type":"response.completed","sequence_number":50003,"response":{"id":"resp_1","object":"response",)"
         R"("status":"completed","model":"gpt-4.1-mini-2025-04-14","output":[{"id":"msg_1","type":"message",)"
         R"("status":"completed","content":[{"type":"output_text","annotations":[],"logprobs":[],"text":")" +
         answer +
         R"("}],"role":"assistant"}],"usage":{"input_tokens":36,"input_tokens_details":{"cached_tokens":0},)"
         R"("output_tokens":50000,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":50036}}})";
}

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

BENCHMARK_CAPTURE(DecodeLine, Delta, kDeltaLine);
BENCHMARK_CAPTURE(DecodeLineJSONOnly, Delta, kDeltaLine);
BENCHMARK_CAPTURE(DecodeLine, EventField, std::string_view("event: response.output_text.delta"));
BENCHMARK_CAPTURE(DecodeLine, UnknownType, kInProgressLine);
BENCHMARK_CAPTURE(DecodeLineJSONOnly, UnknownType, kInProgressLine);
BENCHMARK_CAPTURE(DecodeLine, ArgumentsDelta, kArgumentsDeltaLine);
BENCHMARK_CAPTURE(DecodeLineJSONOnly, ArgumentsDelta, kArgumentsDeltaLine);
BENCHMARK_CAPTURE(DecodeLine, FunctionCallAdded, kItemAddedLine);
BENCHMARK_CAPTURE(DecodeLineJSONOnly, FunctionCallAdded, kItemAddedLine);

void DecodeLine_Completed200KB(benchmark::State& state) {
  DecodeLine(state, completedLine());
}
BENCHMARK(DecodeLine_Completed200KB)->Unit(benchmark::kMicrosecond);

void DecodeLineJSONOnly_Completed200KB(benchmark::State& state) {
  DecodeLineJSONOnly(state, completedLine());
}
BENCHMARK(DecodeLineJSONOnly_Completed200KB)->Unit(benchmark::kMicrosecond);

void DecodeLine_PartialImage(benchmark::State& state) {
  DecodeLine(state, partialImageLine());
}
BENCHMARK(DecodeLine_PartialImage)->Unit(benchmark::kMicrosecond);

void DecodeLineJSONOnly_PartialImage(benchmark::State& state) {
  DecodeLineJSONOnly(state, partialImageLine());
}
BENCHMARK(DecodeLineJSONOnly_PartialImage)->Unit(benchmark::kMicrosecond);

// From the line to the image's bytes: the decoded event, then its Base64.
void DecodeLine_PartialImageToBytes(benchmark::State& state) {
  const std::string line = partialImageLine();
  StreamingEvent::Decoder decoder;
  for (auto _ : state) {
    const auto event = StreamingEvent::decodeLine(line, decoder);
    benchmark::DoNotOptimize(velmora::base64Decode(event->partialImagePayload().partialImageB64));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(DecodeLine_PartialImageToBytes)->Unit(benchmark::kMicrosecond);

// A body of text events as the server frames them ("event:", "data:", a blank line), cut into 16 KB
// chunks and split into lines, then each line decoded: the work per event that a stream does below
// the transport. Items are events; Split alone is the line splitter's share.
std::string textBody(int events) {
  std::string body;
  for (int i = 0; i < events; ++i) {
    body += "event: response.output_text.delta\n";
    body += kDeltaLine;
    body += "\n\n";
  }
  return body;
}

template <typename LineFunction>
void splitBody(std::string_view body, LineFunction&& line) {
  velmora::detail::LineSplitter splitter;
  for (std::size_t at = 0; at < body.size(); at += 16384) splitter.feed(body.substr(at, 16384), line);
  splitter.finish(line);
}

constexpr int kBodyEvents = 1000;

void Split_TextBody(benchmark::State& state) {
  const std::string body = textBody(kBodyEvents);
  std::size_t lines = 0;
  for (auto _ : state) {
    splitBody(body, [&](std::string_view) {
      ++lines;
      return true;
    });
  }
  benchmark::DoNotOptimize(lines);
  state.SetItemsProcessed(state.iterations() * kBodyEvents);
}
BENCHMARK(Split_TextBody);

void SplitAndDecode_TextBody(benchmark::State& state) {
  const std::string body = textBody(kBodyEvents);
  StreamingEvent::Decoder decoder;
  std::size_t characters = 0;
  for (auto _ : state) {
    splitBody(body, [&](std::string_view line) {
      if (const auto event = StreamingEvent::decodeLine(line, decoder)) characters += event->delta().delta.size();
      return true;
    });
  }
  benchmark::DoNotOptimize(characters);
  state.SetItemsProcessed(state.iterations() * kBodyEvents);
}
BENCHMARK(SplitAndDecode_TextBody);

// The same body as a stream's reader takes it: split into lines, the lines read into events by the
// event-stream parser (the data lines gathered up to the blank line), each event's data decoded.
void SplitReadAndDecode_TextBody(benchmark::State& state) {
  const std::string body = textBody(kBodyEvents);
  velmora::detail::EventLineScanner scanner;
  std::size_t characters = 0;
  for (auto _ : state) {
    velmora::detail::EventStreamParser events(velmora::detail::EventLineScanner::kPadding);
    const auto dispatch = [&](std::string_view name, std::string& data) {
      if (const auto event = velmora::detail::decodeEvent(name, data, scanner)) characters += event->delta().delta.size();
    };
    splitBody(body, [&](std::string_view line) {
      events.line(line, dispatch);
      return true;
    });
    events.finish(dispatch);
  }
  benchmark::DoNotOptimize(characters);
  state.SetItemsProcessed(state.iterations() * kBodyEvents);
}
BENCHMARK(SplitReadAndDecode_TextBody);

}  // namespace
