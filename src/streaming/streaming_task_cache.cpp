/*
 * Keeps at most one task handle per key behind a mutex, so that a running task can be cancelled or
 * forgotten by key. Removal goes through take, and cancelling happens after the lock is released.
 */
#include "velmora/streaming/streaming_task_cache.hpp"

namespace velmora {

StreamingTaskCache& StreamingTaskCache::shared() {
  // Never destroyed: readers that end during process exit still find it.
  static auto* const cache = new StreamingTaskCache;
  return *cache;
}

void StreamingTaskCache::setTask(std::optional<TaskHandle> task, Key key) {
  std::optional<TaskHandle> replaced;  // released outside the lock
  std::lock_guard lock(mutex_);
  if (!task) {
    replaced = take(key, nullptr);
    return;
  }
  if (const auto found = cache_.find(key); found != cache_.end()) {
    // The old task is only dropped from the cache, not cancelled.
    replaced = std::exchange(found->second, std::move(*task));
  } else {
    cache_.emplace(key, std::move(*task));
  }
}

void StreamingTaskCache::cancelTask(Key key) {
  std::optional<TaskHandle> task;
  {
    std::lock_guard lock(mutex_);
    task = take(key, nullptr);
  }
  // Called without the lock, so a cancellation that comes back into the cache cannot deadlock.
  if (task) task->cancel();
}

void StreamingTaskCache::removeTask(Key key) {
  std::optional<TaskHandle> task;
  std::lock_guard lock(mutex_);
  task = take(key, nullptr);
}

bool StreamingTaskCache::addTask(const TaskHandle& task, Key key) {
  std::lock_guard lock(mutex_);
  // emplace leaves an existing entry alone, so false means the key was taken.
  return cache_.emplace(key, task).second;
}

void StreamingTaskCache::cancelTask(Key key, const TaskHandle& task) {
  std::optional<TaskHandle> taken;
  {
    std::lock_guard lock(mutex_);
    taken = take(key, &task);
  }
  if (taken) taken->cancel();
}

void StreamingTaskCache::removeTask(Key key, const TaskHandle& task) {
  std::optional<TaskHandle> taken;
  std::lock_guard lock(mutex_);
  taken = take(key, &task);
}

std::optional<StreamingTaskCache::TaskHandle> StreamingTaskCache::take(Key key, const TaskHandle* only) {
  const auto found = cache_.find(key);
  // The caller holds mutex_. With `only` given, a different task now stored under the key stays.
  if (found == cache_.end() || (only && !(found->second == *only))) return std::nullopt;
  std::optional<TaskHandle> task(std::move(found->second));
  cache_.erase(found);
  return task;
}

}  // namespace velmora
