#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

#include "velmora/detail/support/task_owner.hpp"

namespace velmora {

// Work running on a thread of its own, with cooperative cancellation: the work is handed a
// std::stop_token and is expected to return soon after a stop is requested. A Task is a handle; copies
// share one running work.
//
// Lifetime. When the last handle goes away, a stop is requested, and unless that happens on the task's
// own thread (the work dropping its own last handle, directly or through what it releases), the
// destructor waits until the work has returned and joins the thread. On the task's own thread nothing
// waits; the thread is joined later by the library. At process exit, every task still running is asked
// to stop and joined before any process-wide object that existed when the first task started is
// destroyed; a process-wide object that a task uses and that is created later must be created before
// tasks start, or never be destroyed. A task started while the process exits runs its work at once on
// the calling thread, with a stop already requested.
//
// Work blocked in something that does not watch the token (a stream's next(), a condition variable)
// must be woken by the stop: std::stop_callback, std::condition_variable_any::wait(lock, token, pred),
// or a cancel of what it waits on.
class Task {
 public:
  // Starts `work(stopToken)` on a new thread. What the work owns is destroyed on that thread before
  // wait() returns.
  template <typename Work>
    requires std::invocable<Work&, std::stop_token>
  explicit Task(Work work)
      : owner_(start([work = std::make_shared<Work>(std::move(work))](std::stop_token stop) {
          (*work)(std::move(stop));
        })) {}

  // Requests a stop; does not wait.
  void cancel() const noexcept;
  // Whether a stop has been requested.
  bool isCancelled() const noexcept;
  // Waits until the work has returned and rethrows what it threw. On the task's own thread while the work
  // runs it throws std::system_error (resource_deadlock_would_occur) instead.
  void wait() const;

 private:
  static std::shared_ptr<detail::TaskOwner> start(std::function<void(std::stop_token)> work);
  std::shared_ptr<detail::TaskOwner> owner_;
};

}  // namespace velmora
