#pragma once

#include <concepts>
#include <mutex>
#include <type_traits>
#include <utility>

namespace velmora {

// A value guarded by its own mutex, for process-wide statics that the library and the host read and
// write from any thread: `static Synchronized<std::optional<std::string>> costToken;`. Constant-
// initialised where T allows it, so a static one is ready before any dynamic initialisation runs.
template <typename T>
class Synchronized {
 public:
  constexpr Synchronized() = default;
  constexpr explicit Synchronized(T value) : value_(std::move(value)) {}
  Synchronized(const Synchronized&) = delete;
  Synchronized& operator=(const Synchronized&) = delete;

  // A copy of the value.
  T load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void store(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

  // Runs `fn(value)` under the lock (a read-modify-write) and answers its result; `fn` must not touch
  // this object.
  template <typename Fn>
    requires std::invocable<Fn&, T&>
  std::invoke_result_t<Fn&, T&> update(Fn fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace velmora
