#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "transport/connection_wait.hpp"
#include "transport/curl_handles.hpp"
#include "transport/transfer.hpp"
#include "velmora/support/url_error.hpp"

namespace velmora::detail {

// The one event loop of the process: a thread driving a libcurl multi handle for every transfer with
// curl_multi_socket_action over epoll, so a wake-up costs what its own sockets need, whatever the
// number of transfers in flight. New transfers and cancellations wake it through an eventfd. Created
// on first use; at process exit its owner cancels what still runs and joins the thread (objects
// keeping a reference stay valid and see every transfer done). A child process made by fork() gets a
// loop of its own on its first call; the parent's stays untouched in it.
class TransferLoop {
 public:
  using Clock = std::chrono::steady_clock;

  static std::shared_ptr<TransferLoop> shared();

  // Throws URLError when the loop's own descriptors cannot be made (the process is out of them).
  TransferLoop();
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Hands `transfer` to the loop, which starts it once `delay` has passed (a retry's wait, spent on no
  // thread). Throws URLError cancelled once the loop has shut down.
  void start(std::shared_ptr<Transfer> transfer, std::chrono::milliseconds delay = {});
  // Ends `transfer` with URLError cancelled (if it has not finished yet). Safe from any thread, also
  // from inside a transfer's callback; returns at once.
  void cancel(const std::shared_ptr<Transfer>& transfer) noexcept;
  // Cancels `transfer` and suppresses every further callback of it; unless called on the loop thread,
  // waits until none can run any more.
  void detach(const std::shared_ptr<Transfer>& transfer) noexcept;

  bool isLoopThread() const noexcept { return std::this_thread::get_id() == threadID_; }

  // Cancels every transfer and joins the loop thread. Idempotent.
  void shutdown();

 private:
  // This object was copied into a child process by fork(): its thread and sockets are the parent's.
  bool isInherited() const noexcept;
  void wake() noexcept;
  void run();
  // Starts and cancels what other threads asked for; false once the loop is to stop.
  bool takeRequests();
  void add(const std::shared_ptr<Transfer>& transfer);
  // curl_multi_add_handle; false when that failed (the transfer has ended).
  bool handToCurl(const std::shared_ptr<Transfer>& transfer);
  // A transfer let go by connectionWait_: handed to libcurl and run as far as it goes at once; true
  // when it is then on a connection that is up, or has ended.
  bool send(const std::shared_ptr<Transfer>& transfer);
  // Sends the held transfers that may go, and ends what that ended, until neither happens.
  void settle();
  // Adds the waiting transfers whose start has come.
  void startWaitingTransfers(Clock::time_point now);
  void finish(const std::shared_ptr<Transfer>& transfer, std::optional<URLError> error);
  void act(int socket, std::uint32_t events, Clock::time_point now);
  // True when it ended any.
  bool completeFinishedTransfers();
  void expireIdleTransfers();
  int waitMilliseconds() const;

  static int onSocket(CURL* easy, curl_socket_t socket, int what, void* loop, void* socketData) noexcept;
  static int onTimer(CURLM* multi, long timeoutMilliseconds, void* loop) noexcept;

  pid_t process_;
  CurlMulti multi_;
  int epoll_ = -1;
  int wakeFD_ = -1;

  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Transfer>> starting_;
  std::vector<std::shared_ptr<Transfer>> cancelling_;

  // Loop thread only.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
  std::unordered_map<int, CURL*> sockets_;  // the watched sockets, each with the transfer using it
  std::vector<std::shared_ptr<Transfer>> waiting_;  // started with a delay that has not passed yet
  Clock::time_point curlDeadline_ = Clock::time_point::max();  // libcurl's own timer
  Clock::time_point nextIdleCheck_ = Clock::time_point::max();
  ConnectionWait connectionWait_{[this](const std::shared_ptr<Transfer>& transfer) { return send(transfer); }};

  std::thread thread_;
  std::thread::id threadID_;
  std::once_flag shutdownOnce_;
};

}  // namespace velmora::detail
