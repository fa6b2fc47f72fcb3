#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "testing/time_budget.hpp"
#include "velmora/support/async_throwing_stream.hpp"

namespace velmora::testing {

// The two ways a host reads a stream.
enum class Reading { pull, push };

inline const char* nameOf(Reading reading) { return reading == Reading::pull ? "pull" : "push"; }

// Everything a stream delivered, and how it ended (null for a normal end).
template <typename T>
struct Delivered {
  std::vector<T> elements;
  std::exception_ptr error;
};

// Reads `stream` to its end: with range-for on this thread, or subscribed (the callbacks run where the
// stream is produced). A pushed stream that has not ended after 10 s fails the test.
template <typename T>
Delivered<T> readAll(AsyncThrowingStream<T> stream, Reading reading) {
  Delivered<T> delivered;
  if (reading == Reading::pull) {
    try {
      for (auto& element : stream) delivered.elements.push_back(std::move(element));
    } catch (...) {
      delivered.error = std::current_exception();
    }
    return delivered;
  }
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  const auto subscription = std::move(stream).subscribe(
      [&](T element) {
        std::lock_guard lock(mutex);
        delivered.elements.push_back(std::move(element));
      },
      [&](std::exception_ptr error) {
        std::lock_guard lock(mutex);
        delivered.error = std::move(error);
        done = true;
        ended.notify_all();
      });
  std::unique_lock lock(mutex);
  if (!ended.wait_for(lock, budget(std::chrono::seconds(10)), [&] { return done; })) {
    ADD_FAILURE() << "the pushed stream did not end";
    lock.unlock();
    subscription.cancel();
  }
  return delivered;
}

// The message of a stream's error ("" for a normal end), for failure output.
inline std::string messageOf(const std::exception_ptr& error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "(not a std::exception)";
  }
}

}  // namespace velmora::testing
