// reply_floor_client: the least a client of whole (not streamed) Responses replies has to do, as the
// floor that bench/README.md compares the library's plain prompts with. N libcurl POSTs of a small
// Responses request to URL with the given headers, one after the other on one easy handle; each body
// is read into a reused buffer, parsed by a reused simdjson DOM parser, and the first message's text
// taken as a view. Prints one JSON line: calls, bytes of the bodies, bytes of the texts.
//
//   reply_floor_client [--calls N] URL ['Header: value'...]
#include <curl/curl.h>
#include <simdjson.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "calls_option.hpp"

namespace {

std::size_t received(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  const long calls = bench::callsOption(argc, argv, at);
  if (at >= argc) {
    std::fprintf(stderr, "usage: reply_floor_client [--calls N] URL ['Header: value'...]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* const curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Authorization: Bearer sk-bench");
  for (int i = at + 1; i < argc; ++i) headers = curl_slist_append(headers, argv[i]);
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, argv[at]);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, R"({"input":"Tell me a long story.","model":"gpt-4.1-nano"})");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, received);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  simdjson::dom::parser parser;
  std::size_t bytes = 0;
  std::size_t textBytes = 0;
  for (long call = 0; call < calls; ++call) {
    body.clear();
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK ||
        (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status), status != 200)) {
      std::fprintf(stderr, "reply_floor_client: call %ld failed (status %ld)\n", call, status);
      return 1;
    }
    bytes += body.size();
    std::string_view text;
    if (parser.parse(body)["output"].at(0)["content"].at(0)["text"].get(text) != simdjson::SUCCESS) {
      std::fprintf(stderr, "reply_floor_client: no text in the reply\n");
      return 1;
    }
    textBytes += text.size();
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  std::printf("{\"calls\":%ld,\"bytes\":%zu,\"text_bytes\":%zu}\n", calls, bytes, textBytes);
}
