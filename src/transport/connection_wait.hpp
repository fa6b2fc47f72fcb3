#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace velmora::detail {

class Transfer;

// Calls that may share HTTP/2 connections to one server, held back while a connection to it is being
// set up (setWaitsForHTTP2Connections). libcurl 7.88 counts a new connection as full at 100 streams
// until the server's settings have been read, and lets every call that finds the connections full
// open one of its own, so a burst of calls handed to it at once opens one for nearly each. Held calls
// go one at a time once the connection is up: each takes a stream where one is free, and the first
// that finds none opens the next connection, for which the rest wait again. Loop thread only.
class ConnectionWait {
 public:
  // Hands a transfer to libcurl and runs it as far as it goes at once; true when it is done with
  // connecting then (it took a stream on a connection that is up, or already ended).
  using Send = std::function<bool(const std::shared_ptr<Transfer>&)>;

  explicit ConnectionWait(Send send) : send_(std::move(send)) {}

  // A transfer that may wait (Transfer::waitsAt() not empty): held until admit() sends it.
  void add(const std::shared_ptr<Transfer>& transfer);
  // The transfer ended, held or sent.
  void remove(const Transfer& transfer);
  // Sends the held transfers that may go now. After every turn of the loop.
  void admit();

 private:
  struct Server {
    std::deque<std::shared_ptr<Transfer>> held;
    std::shared_ptr<Transfer> connecting;  // sent, and setting up a connection the held ones may share
    bool failed = false;                   // `connecting` ended without a connection
    bool speaksHTTP1 = false;              // learnt from the last connection set up: calls never wait
  };

  void sendAll(Server& server);

  Send send_;
  std::unordered_map<std::string, Server> servers_;
};

}  // namespace velmora::detail
