#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velmora::cli {

// A command that stopped because of Ctrl-C, after it had cancelled its request and tidied its output
// (exit status 130, as for a program that SIGINT ended).
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted: the request was cancelled") {}
};

// Ctrl-C while a stream runs cancels the stream's request instead of ending the process, so that the
// command can leave the terminal tidy. SIGINT is blocked in the thread that makes this object and in
// every thread started after it (the library's included), and read on a thread of this object's own.
// Make it before the first call into the library. A Ctrl-C after one that stopped a stream ends the
// process at once; one with no stream to stop does no more than mark the object interrupted.
class StreamInterrupt {
 public:
  StreamInterrupt();
  // Stops reading SIGINT and gives it its default action back (one pending by then ends the process).
  ~StreamInterrupt();
  StreamInterrupt(const StreamInterrupt&) = delete;
  StreamInterrupt& operator=(const StreamInterrupt&) = delete;

  // What stops the running stream: called once, on this object's thread, at the first Ctrl-C; at
  // once when Ctrl-C came already. The next call replaces it; an empty one removes it.
  void onInterrupt(std::function<void()> cancel);
  bool interrupted() const noexcept { return interrupted_; }
  // Forgets the Ctrl-C before, for the next stream of a session that outlives its streams.
  void rearm();

 private:
  void watch();

  int signals_ = -1;  // signalfd
  int wakeup_ = -1;   // eventfd that stops the watching thread
  std::mutex mutex_;
  std::function<void()> cancel_;
  std::atomic<bool> interrupted_{false};
  bool cancelled_ = false;  // a Ctrl-C has stopped a stream (under mutex_)
  std::thread watcher_;
};

// While it lives, Ctrl-C calls `cancel` (see StreamInterrupt::onInterrupt); it must not outlive what
// `cancel` stops, so it is declared after the stream.
class CancelOnInterrupt {
 public:
  CancelOnInterrupt(StreamInterrupt* interrupt, std::function<void()> cancel) : interrupt_(interrupt) {
    if (interrupt_) interrupt_->onInterrupt(std::move(cancel));
  }
  ~CancelOnInterrupt() {
    if (interrupt_) interrupt_->onInterrupt({});
  }
  CancelOnInterrupt(const CancelOnInterrupt&) = delete;
  CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;

 private:
  StreamInterrupt* interrupt_;
};

}  // namespace velmora::cli
