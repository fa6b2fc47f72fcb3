// https_floor: the least a client has to do for small HTTPS calls on new connections, as the floor
// that bench/README.md compares the library's calls with. One libcurl easy handle, reused: each call a
// POST to URL on a connection of its own, closed after the reply; the TLS session of the last
// handshake is resumed (libcurl's own session cache) and the authorities of SSL_CERT_FILE are parsed
// once (libcurl's cache of its store, which applies without a CA folder). Verification is libcurl's
// default (peer and host). After one warm-up call, CALLS calls; prints one JSON line with the CPU of
// the process per call.
//
//   https_floor URL CALLS [full-handshakes] [compressed] [http2] [groups=LIST]
//
// full-handshakes: no session is resumed; compressed: any encoding libcurl decodes is accepted (as
// the library's whole-body calls do); http2: HTTP/2 is offered in the handshake (ALPN, as the
// library's HTTPS calls do); groups=LIST: the key-exchange groups offered (CURLOPT_SSL_EC_CURVES;
// else the system's TLS configuration decides).
#include <curl/curl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

int main(int argc, char** argv) {
  bool resume = true;
  bool compressed = false;
  bool http2 = false;
  std::string groups;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "full-handshakes") {
      resume = false;
    } else if (option == "compressed") {
      compressed = true;
    } else if (option == "http2") {
      http2 = true;
    } else if (option.starts_with("groups=")) {
      groups = option.substr(7);
    } else {
      argc = 0;
    }
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: https_floor URL CALLS [full-handshakes] [compressed] [http2] [groups=LIST]\n");
    return 2;
  }
  const int calls = std::atoi(argv[2]);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  static const char body[] = R"({"model":"bench","input":"hi"})";
  curl_easy_setopt(easy, CURLOPT_URL, argv[1]);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
  if (compressed) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  if (const char* file = std::getenv("SSL_CERT_FILE")) curl_easy_setopt(easy, CURLOPT_CAINFO, file);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  if (!resume) curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  if (!groups.empty()) curl_easy_setopt(easy, CURLOPT_SSL_EC_CURVES, groups.c_str());

  const auto call = [&] {
    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200) {
      std::fprintf(stderr, "https_floor: %s, status %ld\n", curl_easy_strerror(code), status);
      std::exit(1);
    }
  };
  call();  // warm-up: libcurl's and OpenSSL's one-time set-up, the store parsed
  const double before = cpuSeconds();
  for (int i = 0; i < calls; ++i) call();
  const double cpu = cpuSeconds() - before;
  std::printf("{\"resume\":%s,\"groups\":\"%s\",\"calls\":%d,\"cpu_us_per_call\":%.1f}\n", resume ? "true" : "false",
              groups.c_str(), calls, cpu * 1e6 / calls);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  curl_global_cleanup();
  return 0;
}
