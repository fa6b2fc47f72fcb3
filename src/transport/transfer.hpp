#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "transport/curl_handles.hpp"
#include "transport/transfer_settings.hpp"
#include "velmora/support/http_request.hpp"
#include "velmora/support/http_response.hpp"
#include "velmora/support/url_error.hpp"

namespace velmora::detail {

class Transfer;

// What a transfer reports to its owner. Every call runs on the loop thread, one at a time, never while
// a lock of the loop is held.
class TransferSink {
 public:
  virtual ~TransferSink() = default;
  // The final status and headers, once, before any data. Throwing URLError ends the transfer with it.
  virtual void onResponse(const HTTPResponse& response) = 0;
  // Body bytes as they arrive. `transfer.isStopping()` turns true once the transfer is cancelled.
  // Throwing URLError ends the transfer with it.
  virtual void onData(const Transfer& transfer, std::string_view data) = 0;
  // Once, last: no value when the body arrived whole.
  virtual void onComplete(std::optional<URLError> error) = 0;
};

// One HTTP exchange on its own libcurl easy handle, on a connection of its own (unless the host lets
// calls keep connections: keepsConnectionsBetweenCalls).
class Transfer {
 public:
  using Clock = std::chrono::steady_clock;

  // How the owner takes the body. A whole body may come compressed (libcurl decodes it); a streamed
  // one is asked for as it is, since a compressing server holds small events back to fill its blocks.
  enum class Body { whole, streamed };

  // Builds the handle; nothing is sent until the loop starts it. Throws std::invalid_argument for a
  // method that is not an HTTP token.
  Transfer(const HTTPRequest& request, const TransferSettings& settings, Body body, std::unique_ptr<TransferSink> sink);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  // Cancelled, or its owner has gone: no further data is delivered.
  bool isStopping() const noexcept { return cancelRequested_.load() || detached_.load(); }

  // Blocks until the loop has finished with the transfer: no callback runs after this returns.
  void waitUntilDone();

  // The server ("https://host:port") whose HTTP/2 connection being set up this call waits for in the
  // loop rather than opening another (ConnectionWait); empty when it never waits.
  const std::string& waitsAt() const noexcept { return waitsAt_; }

 private:
  friend class TransferLoop;
  friend class ConnectionWait;

  static std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* user);
  static curl_socket_t openSocket(void* user, curlsocktype purpose, curl_sockaddr* address);
  // libcurl has a connection for the call (new or shared) and is about to send the request.
  static int connectionReady(void* user, char* primaryIP, char* localIP, int primaryPort, int localPort);
  void deliverResponse();
  void fail(URLError error);
  // What the transfer ended with, from libcurl's result: the owner's cancel wins, then a failed
  // callback, then libcurl's own error.
  std::optional<URLError> outcome(std::optional<URLError> error) const;
  void markDone();
  // The URLError for libcurl's failed result `code`.
  URLError errorFor(CURLcode code) const;

  std::shared_ptr<const void> share_;  // what the call shares with others (declared first: outlives easy_)
  CurlEasy easy_;
  CurlSlist headers_;
  Bytes body_;  // libcurl reads the request body from here while sending
  std::array<char, CURL_ERROR_SIZE> errorBuffer_{};
  std::chrono::milliseconds idleTimeout_;
  std::optional<std::chrono::milliseconds> deadline_;  // of the whole transfer
  std::unique_ptr<TransferSink> sink_;
  std::shared_ptr<const void> trustStore_;  // the authorities the handshake trusts
  pid_t process_;  // a handle inherited across fork() belongs to the parent's connection: never touched
  std::string waitsAt_;

  std::atomic<bool> cancelRequested_{false};
  std::atomic<bool> detached_{false};  // the owner went away: deliver nothing more, not even completion

  Clock::time_point startAt_{};  // set by the starter before the loop sees the transfer

  // Loop thread only.
  Clock::time_point lastActivity_;  // the last byte read or written on the transfer's sockets
  Clock::time_point endBy_ = Clock::time_point::max();  // the start plus the deadline
  HTTPResponse response_;
  std::size_t headerBytes_ = 0;  // of the reply's header lines so far
  bool responseDelivered_ = false;
  std::optional<URLError> failure_;  // a callback threw
  int socketError_ = 0;  // why the last socket could not be opened (errno)
  bool held_ = false;       // waiting in ConnectionWait, not handed to libcurl yet
  bool connected_ = false;  // on a connection that is up (only followed while it waitsAt() a server)
  bool multiplexes_ = false;  // that connection speaks HTTP/2

  std::mutex doneMutex_;
  std::condition_variable doneChanged_;
  bool done_ = false;
};

}  // namespace velmora::detail
