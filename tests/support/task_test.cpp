/*
 * Checks the life of a Task: its work runs on another thread, handles are copies that share that
 * work, and the last handle to go stops it. The tests make the work block until a stop arrives, so
 * that cancelling, destroying or exiting is what lets it finish. Two of them pass a task its own
 * handle through a promise, to reach the cases where a task waits for itself or drops itself.
 */
#include "velmora/support/task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "testing/time_budget.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Blocks until a stop is requested, without polling.
void waitForStop(const std::stop_token& stop) {
  // The mutex guards nothing shared; the condition variable just needs a lock to wait with.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate is never true, so a notification or spurious wake-up goes back to waiting and a
  // stop request alone ends the call.
  wake.wait(lock, stop, [] { return false; });
}

TEST(Task, RunsTheWorkOnItsOwnThreadAndWaitReturnsAfterIt) {
  std::thread::id workThread;
  bool ran = false;
  const Task task([&](std::stop_token) {
    workThread = std::this_thread::get_id();
    ran = true;
  });
  // The two variables are not atomic: wait() has to order the work's writes before the reads
  // below.
  task.wait();
  EXPECT_TRUE(ran);
  EXPECT_NE(workThread, std::this_thread::get_id());
  EXPECT_FALSE(task.isCancelled());
}

TEST(Task, CancelRequestsAStopThatTheWorkSees) {
  std::atomic<bool> sawStop = false;
  const Task task([&sawStop](std::stop_token stop) {
    waitForStop(stop);
    sawStop = true;
  });
  const Task copy = task;
  copy.cancel();
  EXPECT_TRUE(task.isCancelled()) << "copies share one work";
  task.wait();
  EXPECT_TRUE(sawStop);
}

TEST(Task, DestroyingTheLastHandleStopsTheWorkAndWaitsForIt) {
  std::atomic<bool> returned = false;
  // The optional lets the test choose the moment, and the thread, at which the only handle is
  // destroyed.
  std::optional<Task> task(Task([&returned](std::stop_token stop) {
    waitForStop(stop);
    returned = true;
  }));
  std::thread([&task] { task.reset(); }).join();
  EXPECT_TRUE(returned);
}

TEST(Task, TheLastHandleMayBeDroppedOnTheTasksOwnThread) {
  // The work blocks on this promise until the handle has been moved into it, so no handle is left
  // outside the task.
  std::promise<Task> handOver;
  std::promise<bool> finished;
  auto result = finished.get_future();
  {
    Task task([self = handOver.get_future(), &finished](std::stop_token stop) mutable {
      self.get().cancel();  // the last handle, destroyed here on the task's own thread
      finished.set_value(stop.stop_requested());
    });
    handOver.set_value(std::move(task));
  }
  // The wait is bounded, so a task that tried to join itself would fail here instead of hanging in
  // get().
  ASSERT_EQ(result.wait_for(testing::budget(5s)), std::future_status::ready) << "no self-join";
  EXPECT_TRUE(result.get());
}

TEST(Task, WaitRethrowsWhatTheWorkThrewAndIsRefusedOnTheTasksOwnThread) {
  const Task failing([](std::stop_token) { throw std::runtime_error("work failed"); });
  EXPECT_THROW(
      {
        try {
          failing.wait();
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "work failed");
          throw;
        }
      },
      std::runtime_error);

  std::promise<Task> handOver;
  std::promise<std::error_code> refused;
  // A shared future's get() returns a reference, so the work waits through the stored handle and
  // destroys none.
  const Task waiting([self = handOver.get_future().share(), &refused](std::stop_token) {
    try {
      self.get().wait();
    } catch (const std::system_error& error) {
      refused.set_value(error.code());
    }
  });
  // Passes a copy; the original stays here for the final wait().
  handOver.set_value(waiting);
  EXPECT_EQ(refused.get_future().get(), std::errc::resource_deadlock_would_occur);
  waiting.wait();
}

TEST(Task, ManyShortTasksAllRun) {
  std::atomic<int> ran = 0;
  for (int i = 0; i < 200; ++i) {
    Task([&ran](std::stop_token) { ++ran; }).wait();
  }
  EXPECT_EQ(ran, 200);
}

TEST(TaskDeathTest, ProcessExitStopsAndJoinsTasksThatAreStillRunning) {
  // The threadsafe style runs the test binary anew for the child, so the child does not inherit a
  // fork of a process with threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // exit() does not unwind: this handle is never destroyed, so only the exit join can stop the work.
        const Task running([](std::stop_token stop) {
          waitForStop(stop);
          std::fputs("stopped at exit\n", stderr);
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "stopped at exit");
}

}  // namespace
}  // namespace velmora
