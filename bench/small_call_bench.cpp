// The library's own work around one small Responses call, without the network: the record (its
// endpoint), the HTTP request (its body), and the examination and decoding of a small reply.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include <simdjson.h>

#include "velmora/detail/support/http_reply.hpp"
#include "velmora/velmora.hpp"

namespace {

using velmora::LLM::OpenAI;
using Request = OpenAI::Responses::Request;
using Response = OpenAI::Responses::Response;

// The authorization provider of a host that keeps nothing.
class Provider : public velmora::LLM::Authorization::AuthorizationProvider {
 public:
  velmora::LLM::Authorization requestAuthorization() override { return velmora::LLM::Authorization::apiKey("sk-x"); }
  void submit(const std::string&) override {}
  velmora::LLM::Authorization::Quota checkRemainingQuota() override { return {0, 0, {}}; }
  void markAuthorizationForReuse(const velmora::LLM::Authorization&) noexcept override {}
};

// The base address as the OpenAI SDKs write it (with "/v1"), set in code.
struct BaseAddress {
  BaseAddress() { velmora::LLM::setOpenAIBaseURL(velmora::URL("https://gateway.example/openai/v1")); }
  ~BaseAddress() { velmora::LLM::setOpenAIBaseURL(std::nullopt); }
};

Request textRequest() {
  Request request(velmora::LLM::Authorization::apiKey("sk-x"), OpenAI::Model::gpt41nano);
  request.input = OpenAI::Responses::Input::string("What's the weather like in SF?");
  request.instructions = "Be brief.";
  request.exclude = std::vector{Request::Exclude::instructions};
  return request;
}

// A completed one-message reply (the shape of OpenAI's recorded gpt-4o-mini answer) with a cost token.
const std::string reply = R"({"id":"resp_689a0b2545288193953c892439b42e2800b2e36c65a1fd4b","object":"response",)"
                          R"("created_at":1754925861,"status":"completed","background":false,"error":null,)"
                          R"("incomplete_details":null,"instructions":null,"max_output_tokens":null,)"
                          R"("model":"gpt-4o-mini-2024-07-18","output":[{"id":"msg_689a0b2637b08193ac478e568f49e3f4",)"
                          R"("type":"message","status":"completed","content":[{"type":"output_text","annotations":[],)"
                          R"("logprobs":[],"text":"I can't provide real-time updates, but you can easily check )"
                          R"(the current weather in San Francisco using a weather website or app."}],"role":"assistant"}],)"
                          R"("parallel_tool_calls":true,"previous_response_id":null,"store":true,"temperature":1.0,)"
                          R"("text":{"format":{"type":"text"}},"tool_choice":"auto","tools":[],"top_p":1.0,)"
                          R"("truncation":"disabled","usage":{"input_tokens":14,"input_tokens_details":{"cached_tokens":0},)"
                          R"("output_tokens":30,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":44},)"
                          R"("user":null,"metadata":{},"cost_token":"ct_1"})";

void BuildRecord(benchmark::State& state) {
  const BaseAddress base;
  for (auto _ : state) benchmark::DoNotOptimize(textRequest());
}
BENCHMARK(BuildRecord);

void MakeHTTPRequest(benchmark::State& state) {
  const BaseAddress base;
  const auto request = textRequest();
  for (auto _ : state) benchmark::DoNotOptimize(velmora::LLM::makeHTTPRequest(request));
}
BENCHMARK(MakeHTTPRequest);

// The same with a retry policy in the record's call settings: what a policy adds to the request.
void MakeHTTPRequestWithRetryPolicy(benchmark::State& state) {
  const BaseAddress base;
  auto request = textRequest();
  request.callSettings.retryPolicy = velmora::RetryPolicy{};
  for (auto _ : state) benchmark::DoNotOptimize(velmora::LLM::makeHTTPRequest(request));
}
BENCHMARK(MakeHTTPRequestWithRetryPolicy);

// The process's call settings, which every call reads once when it starts.
void ReadDefaultCallSettings(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velmora::defaultCallSettings());
}
BENCHMARK(ReadDefaultCallSettings);

void ProcessReply(benchmark::State& state) {
  const BaseAddress base;
  const auto request = textRequest();
  const velmora::Bytes body(reply.begin(), reply.end());
  velmora::HTTPResponse response;
  response.statusCode = 200;
  Provider provider;
  for (auto _ : state) benchmark::DoNotOptimize(OpenAI::process<Response>(body, response, request, provider));
}
BENCHMARK(ProcessReply);

// The same reply with an answer of 1 MB (prose with escaped quotes, line breaks and non-ASCII text).
std::string largeReply() {
  std::string text;
  const std::string sentence = R"(The \"quick\" brown fox jumps over the lazy dog \u00e9t\u00e9 \u2014 caf\u00e9.\n)";
  while (text.size() < (1u << 20)) text += sentence;
  std::string body = reply;
  const std::string shortText = "I can't provide real-time updates, but you can easily check the current weather in San "
                                "Francisco using a weather website or app.";
  body.replace(body.find(shortText), shortText.size(), text);
  return body;
}

// A plain prompt's whole work on `body`: examine, decode, take the answer's text.
void processLargeReply(benchmark::State& state, const velmora::Bytes& body) {
  const BaseAddress base;
  const auto request = textRequest();
  velmora::HTTPResponse response;
  response.statusCode = 200;
  Provider provider;
  for (auto _ : state) {
    benchmark::DoNotOptimize(OpenAI::process<Response>(body, response, request, provider).firstMessageText());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The body in a buffer of its own size, as a host may hand it: simdjson copies it to read it.
void ProcessReply1MB(benchmark::State& state) {
  const std::string text = largeReply();
  processLargeReply(state, velmora::Bytes(text.begin(), text.end()));
}
BENCHMARK(ProcessReply1MB);

// The body as the transport collects it, with zeroed padding past its end: read in place.
void ProcessReply1MBAsReceived(benchmark::State& state) {
  const std::string text = largeReply();
  velmora::Bytes body(text.size() + velmora::detail::bodyPadding);
  std::copy(text.begin(), text.end(), body.begin());
  body.resize(text.size());
  processLargeReply(state, body);
}
BENCHMARK(ProcessReply1MBAsReceived);

// The reference: simdjson's DOM parse of the same body (copied to a padded buffer, as the reply's
// bytes must be) and the answer's text taken as a view.
void SimdjsonReference1MB(benchmark::State& state) {
  const std::string text = largeReply();
  const velmora::Bytes body(text.begin(), text.end());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    const auto document = parser.parse(reinterpret_cast<const char*>(body.data()), body.size(), true);
    std::string_view answer = document["output"].at(0)["content"].at(0)["text"].get_string().value();
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(SimdjsonReference1MB);

}  // namespace
