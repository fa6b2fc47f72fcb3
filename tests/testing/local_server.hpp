#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "testing/time_budget.hpp"

namespace httplib {
class Server;
struct Response;
}

namespace velmora::testing {

// One request as the local server received it.
struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // the request line's target, query included
  // Every header line received, ordered by name (case-insensitively); wire order is not kept.
  // httplib drops a header whose value is empty, so such a header is never seen here.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // raw bytes of the body
  int remotePort = 0;  // tells one client connection from another
  // The key-exchange group of the connection's TLS handshake (OpenSSL's short name, "X25519",
  // "prime256v1", ...); empty over plain HTTP.
  std::string tlsGroup;

  // The first value of a header (name compared case-insensitively), if present.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t headerCount(std::string_view name) const;
  // The body parsed as JSON (throws nlohmann's error if it is not JSON).
  nlohmann::json json() const;
};

// What a route answers. A body set with body() goes out whole with a Content-Length; steps (chunk,
// pause, stall, closeConnection) make the reply chunked and are played in order, each chunk written
// to the socket at once. With declaredLength() the steps are played under that Content-Length
// instead of chunking (to cut a fixed-length body short). Pauses and stalls end early when the
// server stops.
class Reply {
 public:
  explicit Reply(int status = 200) : status_(status) {}
  // A whole JSON body with the given status.
  static Reply json(int status, std::string body);

  Reply& header(std::string name, std::string value);
  Reply& contentType(std::string value);  // default "application/json"
  Reply& body(std::string text);
  Reply& chunk(std::string text);
  // `text` as `times` chunks, written as fast as the client reads them.
  Reply& repeat(std::string text, std::size_t times);
  Reply& pause(std::chrono::milliseconds duration);
  // Sends nothing for `duration` (or until the server stops, whichever comes first).
  Reply& stall(std::chrono::milliseconds duration = std::chrono::seconds(30));
  // Drops the connection at this point: a chunked body lacks its last chunk, a declared length is
  // not reached.
  Reply& closeConnection();
  Reply& declaredLength(std::size_t length);

 private:
  friend class LocalServer;
  struct Chunk {
    std::string text;
    std::size_t times = 1;
  };
  struct Pause {
    std::chrono::milliseconds duration;
  };
  struct Close {};
  using Step = std::variant<Chunk, Pause, Close>;

  int status_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string contentType_ = "application/json";
  std::optional<std::string> body_;
  std::vector<Step> steps_;
  std::optional<std::size_t> declaredLength_;
};

// A real HTTP/1.1 server on 127.0.0.1 at a free port, running inside the test process. A test scripts
// its routes (method and exact path) and reads back every request it received. Requests to a path
// without a route get 404. The destructor stops the server, ends running pauses and stalls, and joins
// every server thread. All members are safe to call from any thread.
class LocalServer {
 public:
  using Responder = std::function<Reply(const RecordedRequest&)>;

  // The files of a TLS server: its certificate chain and private key (PEM).
  struct TLSFiles {
    std::string certificateFile;
    std::string keyFile;
  };

  // `threads`: how many requests the server handles at once (each running reply holds one).
  explicit LocalServer(std::size_t threads = 16);
  // The same server speaking HTTPS with the given certificate (its URLs start with "https://").
  explicit LocalServer(const TLSFiles& tls, std::size_t threads = 16);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Every request for method + path gets `reply` (replacing an earlier route of the same key).
  void on(std::string method, std::string path, Reply reply);
  // Every request for method + path gets what `responder` returns for it (called on a server thread).
  void on(std::string method, std::string path, Responder responder);

  int port() const noexcept { return port_; }
  // "http://127.0.0.1:<port>" ("https://" for a TLS server), and the same followed by `path`.
  std::string baseURL() const;
  std::string url(std::string_view path) const;

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  // Waits until at least `count` requests have arrived; false when `timeout` passes first.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = budget(std::chrono::seconds(5))) const;
  // Waits until the client has gone away in the middle of at least `count` replies (a chunk could not
  // be written): how a test sees that a client stopped reading. False when `timeout` passes first.
  bool waitForAbandonedReplies(std::size_t count, std::chrono::milliseconds timeout = budget(std::chrono::seconds(5))) const;

  // How many TLS handshakes resumed an earlier session (none for a plain-HTTP server).
  std::size_t resumedTLSSessions() const;

  // Stops accepting, ends pauses and stalls, joins the server threads. Idempotent.
  void stop();

 private:
  void answer(const RecordedRequest& request, httplib::Response& response);
  void play(const Reply& reply, httplib::Response& response);
  // Waits up to `duration`; false when the server is stopping.
  bool sleepUnlessStopping(std::chrono::milliseconds duration) const;

  LocalServer(std::unique_ptr<httplib::Server> server, std::string scheme, std::size_t threads);

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;

  std::mutex stopMutex_;  // serialises stop()
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Responder> routes_;
  std::vector<RecordedRequest> requests_;
  std::size_t abandonedReplies_ = 0;
};

}  // namespace velmora::testing
