#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace velmora::testing {

// A TCP server on 127.0.0.1 that answers every connection with the same bytes, written exactly as
// scripted: for replies no HTTP server library would send (a header line dripped one byte at a time,
// something that is not HTTP, a header line of any length). It first reads the request's head and the
// body its Content-Length announces, then plays the steps, then closes the connection. The destructor
// ends running pauses and joins every thread.
class RawServer {
 public:
  class Script {
   public:
    // Writes `bytes` at once.
    Script& send(std::string bytes);
    // Writes `bytes` one byte at a time, `interval` apart.
    Script& drip(std::string bytes, std::chrono::milliseconds interval);
    Script& pause(std::chrono::milliseconds duration);

   private:
    friend class RawServer;
    struct Send {
      std::string bytes;
      std::chrono::milliseconds interval{0};
    };
    struct Pause {
      std::chrono::milliseconds duration;
    };
    std::vector<std::variant<Send, Pause>> steps_;
  };

  explicit RawServer(Script script);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const noexcept { return port_; }
  std::string url(const std::string& path) const;

 private:
  void serve(int connection);
  // Waits up to `duration`; false when the server is stopping.
  bool sleepUnlessStopping(std::chrono::milliseconds duration);

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<std::thread> connections_;
  std::vector<int> sockets_;
};

}  // namespace velmora::testing
