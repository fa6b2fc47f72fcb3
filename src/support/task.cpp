#include "velmora/support/task.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "velmora/support/logging.hpp"

namespace velmora {

namespace detail {

namespace {

// What the thread of one task and its handles share.
struct TaskState {
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable finished;
  std::thread::id threadId;  // the thread running the work, once it runs
  bool done = false;         // the work has returned and its closure is destroyed
  std::exception_ptr error;  // what the work threw

  // Runs the work on the calling thread.
  void run(std::function<void(std::stop_token)> work) noexcept {
    {
      std::lock_guard lock(mutex);
      threadId = std::this_thread::get_id();
    }
    std::exception_ptr thrown;
    try {
      work(stop.get_token());
    } catch (...) {
      thrown = std::current_exception();
    }
    work = nullptr;  // what the work owns goes before anyone learns it is done
    {
      std::lock_guard lock(mutex);
      done = true;
      error = std::move(thrown);
    }
    finished.notify_all();
  }

  bool runsOnThisThread() {
    std::lock_guard lock(mutex);
    return !done && threadId == std::this_thread::get_id();
  }

  bool isDone() {
    std::lock_guard lock(mutex);
    return done;
  }

  void waitUntilDone() {
    std::unique_lock lock(mutex);
    finished.wait(lock, [this] { return done; });
  }
};

// Owns the thread of every task, so that a thread whose last handle went away on that thread itself is
// still joined, later or at exit.
class TaskRegistry {
 public:
  std::shared_ptr<TaskState> start(std::function<void(std::stop_token)> work) {
    for (auto& thread : takeFinished()) thread.join();
    auto state = std::make_shared<TaskState>();
    {
      std::lock_guard lock(mutex_);
      if (!exiting_) {
        // Registered before it can run, so that a handle dropped at once finds it.
        threads_.emplace(state.get(), Entry{state, std::thread([state, work = std::move(work)]() mutable {
                                              state->run(std::move(work));
                                            })});
        return state;
      }
    }
    state->stop.request_stop();
    state->run(std::move(work));
    return state;
  }

  // The last handle of `state` is gone.
  void release(const std::shared_ptr<TaskState>& state) noexcept {
    state->stop.request_stop();
    if (state->runsOnThisThread()) return;
    state->waitUntilDone();
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      if (const auto it = threads_.find(state.get()); it != threads_.end()) {
        thread = std::move(it->second.thread);
        threads_.erase(it);
      }
    }
    if (thread.joinable()) thread.join();
  }

  // Process exit: stops and joins every task; later ones run inline.
  void joinAll() noexcept {
    std::unordered_map<const TaskState*, Entry> threads;
    {
      std::lock_guard lock(mutex_);
      exiting_ = true;
      threads.swap(threads_);
    }
    for (auto& [key, entry] : threads) entry.state->stop.request_stop();
    for (auto& [key, entry] : threads) {
      if (entry.thread.get_id() == std::this_thread::get_id()) {
        entry.thread.detach();  // exit() called by the work itself
      } else {
        entry.thread.join();
      }
    }
  }

 private:
  struct Entry {
    std::shared_ptr<TaskState> state;
    std::thread thread;
  };

  // Takes the threads of tasks whose work has returned (their handles may live on), to be joined.
  std::vector<std::thread> takeFinished() {
    std::vector<std::thread> finished;
    std::lock_guard lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->second.state->isDone()) {
        finished.push_back(std::move(it->second.thread));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    return finished;
  }

  std::mutex mutex_;
  std::unordered_map<const TaskState*, Entry> threads_;
  bool exiting_ = false;
};

struct ExitJoin {
  TaskRegistry& registry;
  ~ExitJoin() { registry.joinAll(); }
};

TaskRegistry& taskRegistry() {
  // Never destroyed: a handle may be released after the exit join. The log channels are created first,
  // so that they outlive the exit join that the static below runs.
  static TaskRegistry* const registry = [] {
    velmoraLog();
    assertLog();
    return new TaskRegistry;
  }();
  static const ExitJoin exitJoin{*registry};
  return *registry;
}

}  // namespace

class TaskOwner {
 public:
  explicit TaskOwner(std::shared_ptr<TaskState> state) : state(std::move(state)) {}
  TaskOwner(const TaskOwner&) = delete;
  TaskOwner& operator=(const TaskOwner&) = delete;
  ~TaskOwner() { taskRegistry().release(state); }

  const std::shared_ptr<TaskState> state;
};

}  // namespace detail

std::shared_ptr<detail::TaskOwner> Task::start(std::function<void(std::stop_token)> work) {
  return std::make_shared<detail::TaskOwner>(detail::taskRegistry().start(std::move(work)));
}

void Task::cancel() const noexcept { owner_->state->stop.request_stop(); }

bool Task::isCancelled() const noexcept { return owner_->state->stop.stop_requested(); }

void Task::wait() const {
  auto& state = *owner_->state;
  std::unique_lock lock(state.mutex);
  if (!state.done && state.threadId == std::this_thread::get_id()) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                            "Task::wait on the task's own thread");
  }
  state.finished.wait(lock, [&] { return state.done; });
  if (state.error) std::rethrow_exception(state.error);
}

}  // namespace velmora
