/*
 * Turns SIGINT into data on a descriptor that a watching thread polls, so cancelling runs as
 * ordinary code and not in a signal handler. The callback and the flags are changed under mutex_,
 * by the watcher and by the threads that call onInterrupt and rearm.
 */
#include "interrupt.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

namespace velmora::cli {

namespace {

sigset_t interruptSignal() {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

StreamInterrupt::StreamInterrupt() {
  const sigset_t set = interruptSignal();
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot block SIGINT");
  }
  signals_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  wakeup_ = ::eventfd(0, EFD_CLOEXEC);
  if (signals_ < 0 || wakeup_ < 0) {
    // Saved first, because the clean-up calls may overwrite errno.
    const int error = errno;
    if (signals_ >= 0) ::close(signals_);
    if (wakeup_ >= 0) ::close(wakeup_);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    throw std::system_error(error, std::generic_category(), "cannot watch for SIGINT");
  }
  watcher_ = std::thread([this] { watch(); });
}

StreamInterrupt::~StreamInterrupt() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeup_, &one, sizeof one);
  // Joined before the descriptors are closed, since the watcher still polls them.
  watcher_.join();
  ::close(signals_);
  ::close(wakeup_);
  const sigset_t set = interruptSignal();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void StreamInterrupt::onInterrupt(std::function<void()> cancel) {
  std::lock_guard lock(mutex_);
  if (interrupted_ && cancel) {
    // Runs with mutex_ held, so the callback must not call onInterrupt or rearm.
    cancel();
    cancelled_ = true;
    return;
  }
  cancel_ = std::move(cancel);
}

void StreamInterrupt::rearm() {
  std::lock_guard lock(mutex_);
  interrupted_ = false;
  cancelled_ = false;
}

void StreamInterrupt::watch() {
  for (;;) {
    pollfd fds[2] = {{signals_, POLLIN, 0}, {wakeup_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at first, so shutdown wins over a Ctrl-C that arrives together with it.
    if (fds[1].revents != 0) return;
    signalfd_siginfo info;
    if (::read(signals_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    std::unique_lock lock(mutex_);
    if (cancelled_) {
      // The user does not want to wait for the stream that the Ctrl-C before stopped.
      lock.unlock();
      ::signal(SIGINT, SIG_DFL);
      const sigset_t set = interruptSignal();
      ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      ::raise(SIGINT);
      return;
    }
    interrupted_ = true;
    if (cancel_) {
      // Emptied before the call, so it runs once. Holding the lock makes a concurrent
      // onInterrupt({}) wait until the callback is done with its stream.
      std::exchange(cancel_, {})();
      cancelled_ = true;
    }
  }
}

}  // namespace velmora::cli
