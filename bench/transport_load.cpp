// The transport under many calls in flight, against a local server (see bench/README.md).
//
//   velmora_transport_load beside URL OTHERS CALLS
//     holds OTHERS transfers open against a listener of this program that accepts and never answers,
//     then makes CALLS calls to URL one after the other; prints the CPU and time of one call.
//   velmora_transport_load streams URL COUNT ['Header: value']...
//     opens COUNT streams to URL at once and reads them to the end; prints the time to open them all,
//     threads, peak resident memory and CPU per event ("data:" line).
//   velmora_transport_load https CERTIFICATE KEY CALLS [keep] [full-handshakes] [groups=LIST]
//     starts an HTTPS server with that certificate in a child process, then makes CALLS small calls to
//     it one after the other (with "keep", calls keep their connections; with "full-handshakes", each
//     new connection makes a full handshake instead of resuming a session; groups=LIST offers those
//     key-exchange groups, setTLSKeyExchangeGroups); prints the CPU of one call.
//     The client trusts the certificate's authority through SSL_CERT_FILE or SSL_CERT_DIR.
//   velmora_transport_load https URL CALLS [keep] [full-handshakes] [groups=LIST]
//     the same calls to URL, such as a server of serve-https.
//   velmora_transport_load serve-https CERTIFICATE KEY
//     that HTTPS server on its own until killed: prints its port, answers every POST with a small
//     completed Responses object and closes each connection after one reply (so every client makes a
//     new connection per call); GET /stats gives the handshakes so far and how many were resumed.
//
// Each prints one JSON line.

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "transport/http_transport.hpp"
#include "velmora/support/http_connections.hpp"

namespace {

using namespace velmora;
using namespace velmora::detail;
using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A value of /proc/self/status ("Threads", "VmHWM", ...).
long processStatus(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key + ":")) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

HTTPRequest post(const std::string& url, const std::vector<std::string>& headers) {
  HTTPRequest request{URL(url)};
  request.method = "POST";
  request.timeout = std::chrono::hours(1);
  request.headers.set("Content-Type", "application/json");
  for (const auto& header : headers) {
    const auto colon = header.find(':');
    if (colon == std::string::npos) throw std::invalid_argument("not a header: " + header);
    const auto value = header.find_first_not_of(' ', colon + 1);
    request.headers.set(header.substr(0, colon), value == std::string::npos ? "" : header.substr(value));
  }
  const std::string body = R"({"model":"bench","input":"hi","stream":true})";
  request.body.assign(body.begin(), body.end());
  return request;
}

// Accepts connections on 127.0.0.1 and keeps them open without a byte of reply.
class SilentListener {
 public:
  SilentListener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_, SOMAXCONN) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int connection = ::accept(socket_, nullptr, nullptr);
        if (connection < 0) return;
        accepted_.push_back(connection);
        ++count_;
      }
    });
  }
  ~SilentListener() {
    ::shutdown(socket_, SHUT_RDWR);
    ::close(socket_);
    thread_.join();
    for (const int connection : accepted_) ::close(connection);
  }
  int port() const { return port_; }
  int accepted() const { return count_.load(); }

 private:
  int socket_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
  std::atomic<int> count_{0};
  std::thread thread_;
};

int beside(const std::string& url, int others, int calls) {
  SilentListener listener;
  std::vector<StreamingTransfer> held;
  const std::string silent = "http://127.0.0.1:" + std::to_string(listener.port()) + "/silent";
  for (int i = 0; i < others; ++i) held.push_back(streamLines(post(silent, {}), {}, {}));
  const auto settled = Clock::now() + std::chrono::seconds(10);
  while (listener.accepted() < others && Clock::now() < settled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // their requests are sent

  const std::vector<std::string> small{"x-fake-n: 10", "x-fake-minimal: 1"};
  sendRequest(post(url, small), {});  // warm-up
  const double cpuBefore = cpuSeconds();
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    const auto reply = sendRequest(post(url, small), {});
    if (reply.response.statusCode != 200) throw std::runtime_error("status " + std::to_string(reply.response.statusCode));
  }
  const double wall = millisecondsSince(start);
  const double cpu = cpuSeconds() - cpuBefore;
  std::printf("{\"others\":%d,\"held_open\":%d,\"calls\":%d,\"cpu_us_per_call\":%.1f,\"wall_us_per_call\":%.1f}\n", others,
              listener.accepted(), calls, cpu * 1e6 / calls, wall * 1e3 / calls);
  return 0;
}

int streams(const std::string& url, int count, const std::vector<std::string>& headers) {
  std::mutex mutex;
  std::condition_variable changed;
  int opened = 0;
  int finished = 0;
  int failed = 0;
  long events = 0;
  Clock::time_point allOpen;
  long threadsWhileOpen = 0;

  const double cpuBefore = cpuSeconds();
  const auto start = Clock::now();
  std::vector<StreamingTransfer> transfers;
  transfers.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    LineCallbacks callbacks;
    callbacks.onResponse = [&](const HTTPResponse&) {
      std::lock_guard lock(mutex);
      if (++opened == count) {
        allOpen = Clock::now();
        threadsWhileOpen = processStatus("Threads");
      }
    };
    callbacks.onLine = [&](std::string_view line) {
      if (line.starts_with("data:")) {
        std::lock_guard lock(mutex);
        ++events;
      }
    };
    callbacks.onComplete = [&](std::optional<URLError> error) {
      std::lock_guard lock(mutex);
      ++finished;
      if (error) {
        if (++failed == 1) std::fprintf(stderr, "a stream failed: %s\n", error->what());
      }
      changed.notify_all();
    };
    transfers.push_back(streamLines(post(url, headers), {}, std::move(callbacks)));
  }
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return finished == count; });
  const double elapsed = millisecondsSince(start);
  const double cpu = cpuSeconds() - cpuBefore;
  const double openMilliseconds = opened == count ? std::chrono::duration<double, std::milli>(allOpen - start).count() : -1;
  std::printf(
      "{\"streams\":%d,\"failed\":%d,\"open_all_ms\":%.1f,\"threads\":%ld,\"events\":%ld,\"cpu_s\":%.3f,"
      "\"cpu_us_per_event\":%.2f,\"peak_rss_kb\":%ld,\"elapsed_ms\":%.1f}\n",
      count, failed, openMilliseconds, threadsWhileOpen, events, cpu, events > 0 ? cpu * 1e6 / static_cast<double>(events) : 0.0,
      processStatus("VmHWM"), elapsed);
  return failed == 0 ? 0 : 1;
}

// The small reply of the HTTPS server: a completed Responses object, so that SDK clients take it too.
constexpr const char* httpsReply =
    R"({"id":"resp_bench","object":"response","created_at":0,"status":"completed","model":"bench",)"
    R"("output":[{"type":"message","id":"msg_bench","status":"completed","role":"assistant",)"
    R"("content":[{"type":"output_text","text":"ok","annotations":[]}]}]})";

// Serves HTTPS on a free port of 127.0.0.1 with that certificate until the process ends: any POST gets
// httpsReply; GET /stats the handshakes so far and how many resumed a session. With `closing`, every
// connection closes after one reply, whatever the client asks. `listening` gets the port (0: none).
void serveHTTPS(const std::string& certificate, const std::string& key, bool closing,
                const std::function<void(int)>& listening) {
  httplib::SSLServer server(certificate.c_str(), key.c_str());
  if (!server.is_valid()) return listening(0);
  server.set_tcp_nodelay(true);  // the reply leaves at once, not after the client's delayed ACK
  // httplib's own default closes a kept connection after 5 requests, which would make "keep" pay a
  // handshake every fifth call.
  server.set_keep_alive_max_count(closing ? 1 : std::numeric_limits<std::size_t>::max());
  server.Post(".*", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(httpsReply, "application/json");
  });
  SSL_CTX* context = server.ssl_context();
  server.Get("/stats", [context](const httplib::Request&, httplib::Response& response) {
    response.set_content("{\"handshakes\":" + std::to_string(SSL_CTX_sess_accept_good(context)) +
                             ",\"resumed\":" + std::to_string(SSL_CTX_sess_hits(context)) + "}\n",
                         "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  listening(port > 0 ? port : 0);
  if (port > 0) server.listen_after_bind();
}

// The HTTPS server in a child process (its CPU is not this process's), forked before the library is used.
class TLSServerProcess {
 public:
  TLSServerProcess(const std::string& certificate, const std::string& key) {
    int ports[2];
    if (::pipe(ports) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(ports[0]);
      serveHTTPS(certificate, key, false, [&](int port) {
        if (::write(ports[1], &port, sizeof port) != sizeof port || port == 0) ::_exit(1);
        ::close(ports[1]);
      });
      ::_exit(0);
    }
    ::close(ports[1]);
    if (::read(ports[0], &port_, sizeof port_) != sizeof port_ || port_ <= 0) port_ = 0;
    ::close(ports[0]);
    if (port_ == 0) throw std::runtime_error("the HTTPS server did not start (certificate or key unreadable?)");
  }
  ~TLSServerProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

int serve(const std::string& certificate, const std::string& key) {
  serveHTTPS(certificate, key, true, [](int port) {
    if (port == 0) return;
    std::printf("%d\n", port);
    std::fflush(stdout);
  });
  std::fprintf(stderr, "velmora_transport_load: the HTTPS server did not start (certificate or key unreadable?)\n");
  return 1;
}

// Calls `url`, or when it is empty a server of its own in a child process with that certificate.
// `options`: "keep", "full-handshakes", "groups=LIST".
int https(const std::string& url, const std::string& certificate, const std::string& key, int calls,
          const std::vector<std::string>& options) {
  bool keep = false;
  for (const auto& option : options) {
    if (option == "keep") {
      keep = true;
    } else if (option == "full-handshakes") {
      setResumesTLSSessions(false);
    } else if (option.starts_with("groups=")) {
      setTLSKeyExchangeGroups(option.substr(7));
    } else {
      throw std::invalid_argument("unknown option " + option);
    }
  }
  setKeepsConnectionsBetweenCalls(keep);
  const std::unique_ptr<TLSServerProcess> server = url.empty() ? std::make_unique<TLSServerProcess>(certificate, key) : nullptr;
  const std::string target = server ? "https://127.0.0.1:" + std::to_string(server->port()) + "/x" : url;
  sendRequest(post(target, {}), {});  // warm-up: libcurl's and OpenSSL's one-time set-up
  const double cpuBefore = cpuSeconds();
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    const auto reply = sendRequest(post(target, {}), {});
    if (reply.response.statusCode != 200) throw std::runtime_error("status " + std::to_string(reply.response.statusCode));
  }
  const double wall = millisecondsSince(start);
  const double cpu = cpuSeconds() - cpuBefore;
  std::printf("{\"keep\":%s,\"resume\":%s,\"groups\":\"%s\",\"calls\":%d,\"cpu_us_per_call\":%.1f,\"wall_us_per_call\":%.1f}\n",
              keep ? "true" : "false", resumesTLSSessions() ? "true" : "false", tlsKeyExchangeGroups().c_str(), calls, cpu * 1e6 / calls,
              wall * 1e3 / calls);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: velmora_transport_load beside URL OTHERS CALLS\n"
               "       velmora_transport_load streams URL COUNT ['Header: value']...\n"
               "       velmora_transport_load https CERTIFICATE KEY CALLS [keep] [full-handshakes] [groups=LIST]\n"
               "       velmora_transport_load https URL CALLS [keep] [full-handshakes] [groups=LIST]\n"
               "       velmora_transport_load serve-https CERTIFICATE KEY\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 4 && arguments[0] == "beside") {
      return beside(arguments[1], std::stoi(arguments[2]), std::stoi(arguments[3]));
    }
    if (arguments.size() >= 3 && arguments[0] == "streams") {
      return streams(arguments[1], std::stoi(arguments[2]), {arguments.begin() + 3, arguments.end()});
    }
    if (arguments.size() >= 3 && arguments[0] == "https" && arguments[1].starts_with("https://")) {
      return https(arguments[1], "", "", std::stoi(arguments[2]), {arguments.begin() + 3, arguments.end()});
    }
    if (arguments.size() >= 4 && arguments[0] == "https") {
      return https("", arguments[1], arguments[2], std::stoi(arguments[3]), {arguments.begin() + 4, arguments.end()});
    }
    if (arguments.size() == 3 && arguments[0] == "serve-https") return serve(arguments[1], arguments[2]);
    return usage();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmora_transport_load: %s\n", error.what());
    return 1;
  }
}
