// floor_client: the least a client of a streamed answer has to do, as the floor that bench/README.md
// compares the library's clients with. One libcurl POST of a small streamed Responses request to URL,
// with the given headers; the body is cut into lines and the "data: " lines counted, and nothing is
// decoded. Prints one JSON line: status, lines, data_lines, longest_line, bytes, elapsed_ms.
//
//   floor_client URL ['Header: value'...]
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct Lines {
  std::string unfinished;  // a line that the last piece of body began
  long lines = 0;
  long dataLines = 0;
  std::size_t longest = 0;
  std::size_t bytes = 0;

  void line(std::string_view text) {
    ++lines;
    if (text.size() > longest) longest = text.size();
    if (text.starts_with("data: ")) ++dataLines;
  }

  void take(const char* data, std::size_t size) {
    bytes += size;
    const char* const end = data + size;
    while (data < end) {
      const auto* newline = static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
      if (!newline) {
        unfinished.append(data, end);
        return;
      }
      if (unfinished.empty()) {
        line(std::string_view(data, static_cast<std::size_t>(newline - data)));
      } else {
        unfinished.append(data, newline);
        line(unfinished);
        unfinished.clear();
      }
      data = newline + 1;
    }
  }
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* lines) {
  static_cast<Lines*>(lines)->take(data, size * count);
  return size * count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: floor_client URL ['Header: value'...]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: text/event-stream");
  headers = curl_slist_append(headers, "Authorization: Bearer sk-bench");
  for (int i = 2; i < argc; ++i) headers = curl_slist_append(headers, argv[i]);
  Lines lines;
  curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, R"({"model":"gpt-4.1-nano","input":"hi","stream":true})");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &lines);
  const CURLcode result = curl_easy_perform(curl);
  if (!lines.unfinished.empty()) lines.line(lines.unfinished);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "{\"client\":\"floor\",\"status\":%ld,\"curl\":%d,\"lines\":%ld,\"data_lines\":%ld,\"longest_line\":%zu,"
      "\"bytes\":%zu,\"elapsed_ms\":%.3f}\n",
      status, static_cast<int>(result), lines.lines, lines.dataLines, lines.longest, lines.bytes, elapsed);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  return result == CURLE_OK && status == 200 ? 0 : 1;
}
