/*
 * Listens on a loopback port picked by the system and plays the same script to every client. The
 * constructor starts an accepting thread, which gives each connection its own thread running
 * serve(). Script's methods only record steps; serve() reads them without a lock because they no
 * longer change. mutex_ guards the stop flag and the lists that the acceptor fills, and the
 * destructor uses these to wake and join all threads.
 */
#include "testing/raw_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace velmora::testing {

namespace {

bool sendAll(int socket, const char* data, std::size_t size) {
  while (size > 0) {
    // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that hung
    // up into an error instead of a SIGPIPE that would end the process.
    const auto sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// The value of Content-Length in a request head (0 without one).
std::size_t announcedLength(const std::string& head) {
  std::string lower;
  for (const char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = lower.find("\r\ncontent-length:");
  // Lowering the case keeps offsets, so the position also fits `head`. 17 is the length of
  // "\r\ncontent-length:"; the leading line break keeps "X-Content-Length:" from matching.
  return at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 17, nullptr, 10);
}

}  // namespace

RawServer::Script& RawServer::Script::send(std::string bytes) {
  steps_.emplace_back(Send{std::move(bytes)});
  return *this;
}

// An interval of 0 is how serve() recognises a plain send, so such a drip goes out in one piece.
RawServer::Script& RawServer::Script::drip(std::string bytes, std::chrono::milliseconds interval) {
  steps_.emplace_back(Send{std::move(bytes), interval});
  return *this;
}

RawServer::Script& RawServer::Script::pause(std::chrono::milliseconds duration) {
  steps_.emplace_back(Pause{duration});
  return *this;
}

RawServer::RawServer(Script script) : script_(std::move(script)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, which lets the system choose a free one; getsockname() then writes
  // it back into `address`.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, SOMAXCONN) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("RawServer: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      std::lock_guard lock(mutex_);
      // Checked under the lock, so a connection is either in `sockets_` when the destructor shuts
      // them down or is turned away here.
      if (stopping_) {
        ::close(connection);
        return;
      }
      sockets_.push_back(connection);
      connections_.emplace_back([this, connection] { serve(connection); });
    }
  });
}

RawServer::~RawServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting down wakes threads blocked in recv() or send() while the descriptors stay reserved;
    // they are closed after the joins.
    for (const int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  // With the acceptor finished, `connections_` can no longer grow while it is being joined.
  acceptor_.join();
  ::close(listener_);
  for (auto& connection : connections_) connection.join();
  for (const int socket : sockets_) ::close(socket);
}

std::string RawServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

bool RawServer::sleepUnlessStopping(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // wait_for() returns the predicate's value, so a stop requested before the wait also ends it at
  // once.
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

void RawServer::serve(int connection) {
  const int on = 1;
  ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string received;
  char buffer[16384];
  std::size_t headEnd = std::string::npos;
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    const auto got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string head = received.substr(0, headEnd);
  // Part of the body may have come with the head: 120 bytes with the head ending at 100 leave 120
  // - 100 - 4 = 16, so a length of 50 needs 34 more.
  for (std::size_t body = received.size() - headEnd - 4, wanted = announcedLength(head); body < wanted;) {
    const auto got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    body += static_cast<std::size_t>(got);
  }
  for (const auto& step : script_.steps_) {
    if (const auto* send = std::get_if<Script::Send>(&step)) {
      if (send->interval.count() == 0) {
        if (!sendAll(connection, send->bytes.data(), send->bytes.size())) return;
        continue;
      }
      for (const char byte : send->bytes) {
        // The wait follows every byte, the last one too: 5 bytes at 20 ms take about 100 ms.
        if (!sendAll(connection, &byte, 1) || !sleepUnlessStopping(send->interval)) return;
      }
    } else if (!sleepUnlessStopping(std::get<Script::Pause>(step).duration)) {
      return;
    }
  }
  ::shutdown(connection, SHUT_WR);
}

}  // namespace velmora::testing
