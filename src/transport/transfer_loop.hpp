#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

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
  // The final status and headers, once, before any data.
  virtual void onResponse(const HTTPResponse& response) = 0;
  // Body bytes as they arrive. `transfer.isStopping()` turns true once the transfer is cancelled.
  virtual void onData(const Transfer& transfer, std::string_view data) = 0;
  // Once, last: no value when the body arrived whole.
  virtual void onComplete(std::optional<URLError> error) = 0;
};

// One HTTP exchange on its own libcurl easy handle (its own connection: none is shared or kept).
class Transfer {
 public:
  // Builds the handle; nothing is sent until the loop starts it. Throws std::invalid_argument for a
  // method that is not an HTTP token.
  Transfer(const HTTPRequest& request, const TransferSettings& settings, std::unique_ptr<TransferSink> sink);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Cancelled, or its owner has gone: no further data is delivered.
  bool isStopping() const noexcept { return cancelRequested_.load() || detached_.load(); }

  // Blocks until the loop has finished with the transfer: no callback runs after this returns.
  void waitUntilDone();

 private:
  friend class TransferLoop;

  static std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* user);
  void deliverResponse();
  void fail(URLError error);

  CurlEasy easy_;
  CurlSlist headers_;
  Bytes body_;  // libcurl reads the request body from here while sending
  std::array<char, CURL_ERROR_SIZE> errorBuffer_{};
  std::chrono::milliseconds idleTimeout_;
  std::unique_ptr<TransferSink> sink_;

  std::atomic<bool> cancelRequested_{false};
  std::atomic<bool> detached_{false};  // the owner went away: deliver nothing more, not even completion

  // Loop thread only.
  std::chrono::steady_clock::time_point lastActivity_;
  curl_off_t uploaded_ = 0;
  HTTPResponse response_;
  bool responseDelivered_ = false;
  std::optional<URLError> failure_;  // a callback threw

  std::mutex doneMutex_;
  std::condition_variable doneChanged_;
  bool done_ = false;
};

// The one event loop of the process: a thread driving a libcurl multi handle for every transfer, woken
// with curl_multi_wakeup for new transfers and cancellations. Created on first use; at process exit its
// owner cancels what still runs and joins the thread (objects keeping a reference stay valid and see
// every transfer done).
class TransferLoop {
 public:
  static std::shared_ptr<TransferLoop> shared();

  TransferLoop();
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Hands `transfer` to the loop. Throws URLError cancelled once the loop has shut down.
  void start(std::shared_ptr<Transfer> transfer);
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
  void run();
  void add(const std::shared_ptr<Transfer>& transfer);
  void finish(const std::shared_ptr<Transfer>& transfer, std::optional<URLError> error);
  void completeFinishedTransfers();
  void expireIdleTransfers();
  int pollTimeoutMilliseconds() const;

  CurlMulti multi_;

  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Transfer>> starting_;
  std::vector<std::shared_ptr<Transfer>> cancelling_;

  // Loop thread only.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
  std::chrono::steady_clock::time_point nextIdleCheck_ = std::chrono::steady_clock::time_point::max();

  std::thread thread_;
  std::thread::id threadID_;
  std::once_flag shutdownOnce_;
};

}  // namespace velmora::detail
