/*
 * Runs a scriptable HTTP or HTTPS server inside the test process on top of httplib. A Reply
 * gathers headers, a body and steps through chained calls, and LocalServer maps a method and path
 * to a responder that yields one. For each request answer() stores a RecordedRequest, then looks
 * up the route, and play() hands the reply to httplib whole or as a provider that runs the steps.
 * One mutex guards routes, recorded requests, the abandoned count and the stopping flag; one
 * condition variable wakes the waits on them.
 */
#include "testing/local_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <stdexcept>

#include <sys/socket.h>

#include <nlohmann/json.hpp>

namespace velmora::testing {

namespace {

// Passing both end iterators makes texts of different length unequal. The casts matter because
// std::tolower is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// httplib files the peer's addresses among the request headers; they were never on the wire.
bool isAddedByServer(std::string_view name) {
  for (std::string_view added : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
    if (name == added) return true;
  }
  return false;
}

RecordedRequest record(const httplib::Request& request) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  recorded.target = request.target;
  for (const auto& [name, value] : request.headers) {
    if (!isAddedByServer(name)) recorded.headers.emplace_back(name, value);
  }
  recorded.body = request.body;
  recorded.remotePort = request.remote_port;
  if (request.ssl != nullptr) {
    // OpenSSL's accessor takes a mutable handle but only reads it.
    const int group = SSL_get_negotiated_group(const_cast<SSL*>(request.ssl));
    // OBJ_nid2sn returns null for an identifier it does not know, and a std::string must not be
    // assigned null; the name then stays empty.
    if (const char* name = OBJ_nid2sn(group)) recorded.tlsGroup = name;
  }
  return recorded;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t RecordedRequest::headerCount(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& header) {
    return equalsIgnoringCase(header.first, name);
  }));
}

nlohmann::json RecordedRequest::json() const { return nlohmann::json::parse(body); }

Reply Reply::json(int status, std::string body) {
  Reply reply(status);
  reply.body(std::move(body));
  return reply;
}

Reply& Reply::header(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::contentType(std::string value) {
  contentType_ = std::move(value);
  return *this;
}

Reply& Reply::body(std::string text) {
  body_ = std::move(text);
  return *this;
}

Reply& Reply::chunk(std::string text) {
  // An empty chunk would be the terminating one: skip it.
  if (!text.empty()) steps_.emplace_back(Chunk{std::move(text)});
  return *this;
}

// Stores the text once with a count: repeat("ab", 1000) keeps 2 bytes and play() writes them 1000
// times.
Reply& Reply::repeat(std::string text, std::size_t times) {
  if (!text.empty() && times > 0) steps_.emplace_back(Chunk{std::move(text), times});
  return *this;
}

Reply& Reply::pause(std::chrono::milliseconds duration) {
  steps_.emplace_back(Pause{duration});
  return *this;
}

Reply& Reply::stall(std::chrono::milliseconds duration) { return pause(duration); }

Reply& Reply::closeConnection() {
  steps_.emplace_back(Close{});
  return *this;
}

// Takes effect only together with steps, since play() sends a reply without steps before it looks
// at this length.
Reply& Reply::declaredLength(std::size_t length) {
  declaredLength_ = length;
  return *this;
}

LocalServer::LocalServer(std::size_t threads) : LocalServer(std::make_unique<httplib::Server>(), "http", threads) {}

LocalServer::LocalServer(const TLSFiles& tls, std::size_t threads)
    : LocalServer(std::make_unique<httplib::SSLServer>(tls.certificateFile.c_str(), tls.keyFile.c_str()), "https", threads) {
}

// The cast yields null for a plain HTTP server, which therefore reports 0.
std::size_t LocalServer::resumedTLSSessions() const {
  const auto* tls = dynamic_cast<const httplib::SSLServer*>(server_.get());
  return tls != nullptr ? static_cast<std::size_t>(SSL_CTX_sess_hits(tls->ssl_context())) : 0;
}

LocalServer::LocalServer(std::unique_ptr<httplib::Server> server, std::string scheme, std::size_t threads)
    : server_(std::move(server)), scheme_(std::move(scheme)) {
  if (!server_->is_valid()) throw std::runtime_error("LocalServer: the server cannot start (a TLS file unreadable?)");
  // A worker stays with its connection while a reply plays: with 2 threads, two stalled replies
  // keep a third client waiting.
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_->set_tcp_nodelay(true);  // dripped chunks leave at once
  server_->set_keep_alive_timeout(1);  // a client that keeps its connection open delays stop() by at most 1 s
  // httplib gives a client 5 s to send its request (a TLS handshake included): a budget, since a
  // sanitized client on a loaded machine may take longer to parse its trust store.
  const auto patience = std::chrono::duration_cast<std::chrono::seconds>(budget(std::chrono::seconds(5)));
  server_->set_read_timeout(patience.count(), 0);

  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    answer(record(request), response);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);

  // httplib listens with a backlog of 5: many clients connecting at once would see SYNs dropped and
  // retried seconds later. Widen it on the bound socket.
  auto listeningSocket = std::make_shared<std::atomic<int>>(-1);
  // This callback replaces httplib's own, so the default options are applied by hand. The
  // descriptor is shared because the server keeps the callback after the constructor returns.
  server_->set_socket_options([listeningSocket](socket_t socket) {
    httplib::default_socket_options(socket);
    *listeningSocket = socket;
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("LocalServer: cannot bind a port on 127.0.0.1");
  if (*listeningSocket >= 0) ::listen(*listeningSocket, SOMAXCONN);

  // Shared with the thread, which clears it when the accept loop ends, long after this
  // constructor's frame is gone.
  auto listening = std::make_shared<std::atomic<bool>>(true);
  thread_ = std::thread([this, listening] {
    server_->listen_after_bind();
    *listening = false;
  });
  // stop() only takes effect once the accept loop runs: wait for it (or for its failure).
  while (!server_->is_running() && *listening) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_->is_running()) {
    // The destructor does not run when the constructor throws, and destroying a joinable
    // std::thread ends the process, so join first.
    thread_.join();
    throw std::runtime_error("LocalServer: the accept loop did not start");
  }
}

LocalServer::~LocalServer() { stop(); }

// The flag is set and announced first so that paused replies return at once; otherwise the join
// would wait out their pauses. stopMutex_ is separate because the workers being joined still take
// mutex_, and holding that here would deadlock. A second call finds the thread already joined.
void LocalServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  std::lock_guard lock(stopMutex_);
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void LocalServer::on(std::string method, std::string path, Reply reply) {
  // The responder owns the reply and returns a copy for each request.
  on(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void LocalServer::on(std::string method, std::string path, Responder responder) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = std::move(responder);
}

std::string LocalServer::baseURL() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

std::string LocalServer::url(std::string_view path) const { return baseURL() + std::string(path); }

std::vector<RecordedRequest> LocalServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LocalServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool LocalServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is checked before waiting, so requests that arrived earlier count too.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool LocalServer::waitForAbandonedReplies(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return abandonedReplies_ >= count; });
}

bool LocalServer::sleepUnlessStopping(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  // Other notifications only recheck the flag, so a new request does not cut a pause short.
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

void LocalServer::answer(const RecordedRequest& request, httplib::Response& response) {
  // The responder is copied under the lock and called outside it, so it may itself call on() or
  // requests() without deadlock. The request is recorded first: a client that has its reply can
  // rely on finding it in requests().
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    const auto route = routes_.find({request.method, request.path});
    if (route != routes_.end()) responder = route->second;
  }
  changed_.notify_all();
  if (!responder) {
    response.status = 404;
    response.set_content("no route for " + request.method + " " + request.path, "text/plain");
    return;
  }
  play(responder(request), response);
}

void LocalServer::play(const Reply& reply, httplib::Response& response) {
  response.status = reply.status_;
  for (const auto& [name, value] : reply.headers_) response.set_header(name, value);
  if (reply.steps_.empty()) {
    response.set_content(reply.body_.value_or(""), reply.contentType_);
    return;
  }
  // Plays the steps into the sink; false when the connection is to be dropped.
  auto steps = std::make_shared<const std::vector<Reply::Step>>(reply.steps_);
  // httplib runs the providers after the handler has returned, when `reply` is gone, so the lambda
  // shares ownership of a copy of the steps.
  auto playSteps = [this, steps](httplib::DataSink& sink) {
    for (const auto& step : *steps) {
      if (const auto* chunk = std::get_if<Reply::Chunk>(&step)) {
        for (std::size_t i = 0; i < chunk->times; ++i) {
          // A failed write means the client is gone. Returning at once counts the reply as
          // abandoned only once, whatever chunks remain.
          if (sink.write(chunk->text.data(), chunk->text.size())) continue;
          {
            std::lock_guard lock(mutex_);
            ++abandonedReplies_;
          }
          changed_.notify_all();
          return false;
        }
      } else if (const auto* pause = std::get_if<Reply::Pause>(&step)) {
        if (!sleepUnlessStopping(pause->duration)) return false;
      } else {
        return false;
      }
    }
    return true;
  };
  if (reply.declaredLength_) {
    // With declaredLength(10) and one 4-byte chunk, the first call sends 4 bytes, httplib asks for
    // the other 6, and the flag makes that second call fail. It is shared so that copies of the
    // provider see the same value.
    auto played = std::make_shared<bool>(false);
    response.set_content_provider(*reply.declaredLength_, reply.contentType_,
                                  [playSteps, played](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    // Asked again for bytes the steps did not send: drop the connection.
                                    if (*played) return false;
                                    *played = true;
                                    return playSteps(sink);
                                  });
  } else {
    response.set_chunked_content_provider(reply.contentType_, [playSteps](std::size_t, httplib::DataSink& sink) {
      if (!playSteps(sink)) return false;
      // done() writes the terminating chunk, so it is reached only when every step has played.
      sink.done();
      return true;
    });
  }
}

}  // namespace velmora::testing
