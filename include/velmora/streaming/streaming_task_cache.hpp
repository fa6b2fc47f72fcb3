#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "velmora/openai/request_protocols.hpp"

namespace velmora {

// The body readers of the running streams, each under the key of the request that opened it (its hash
// value, see key()). Exactly one instance exists, shared(), created on first use and never destroyed.
// Its operations run one at a time; they are safe from any thread, also from a stream's callbacks.
//
// Two requests that hash equal are the same request: while one streams, the other is refused with
// OpenAIError::duplicateRequest. A host stops the reader of a stream through the request that opened it:
//
//   StreamingTaskCache::shared().cancelTask(StreamingTaskCache::key(request));
class StreamingTaskCache {
 public:
  using Key = std::int64_t;

  // One body reader as the cache holds it: a request to stop it. Copies share one reader and compare
  // equal; handles made separately never do.
  class TaskHandle {
   public:
    // `cancel` asks the reader to stop; it must return at once and must not call into the cache.
    explicit TaskHandle(std::function<void()> cancel)
        : cancel_(std::make_shared<const std::function<void()>>(std::move(cancel))) {}

    void cancel() const { (*cancel_)(); }

    friend bool operator==(const TaskHandle& a, const TaskHandle& b) noexcept { return a.cancel_ == b.cancel_; }

   private:
    std::shared_ptr<const std::function<void()>> cancel_;
  };

  static StreamingTaskCache& shared();

  // The key of a request: its hash value.
  template <LLM::OpenAIRequest R>
  static Key key(const R& request) {
    return static_cast<Key>(request.hashValue());
  }

  // Stores `task` under `key`, replacing any handle there; no handle removes the key.
  void setTask(std::optional<TaskHandle> task, Key key);
  // If `key` is held: asks its task to stop and removes the key. Otherwise nothing happens.
  void cancelTask(Key key);
  // Removes `key` if it is held, stopping nothing.
  void removeTask(Key key);

  // The duplicate check of an opening stream and its registration as one step: stores `task` unless
  // `key` is held already, and answers whether it did. Two identical requests opened at the same
  // moment so cannot both pass.
  bool addTask(const TaskHandle& task, Key key);
  // cancelTask and removeTask for one reader: they act only while `key` still holds `task`, so a
  // reader that ends late never touches the entry of a later stream of the same request.
  void cancelTask(Key key, const TaskHandle& task);
  void removeTask(Key key, const TaskHandle& task);

 private:
  StreamingTaskCache() = default;

  // Removes what `key` holds (only when it is `only`, if given) and answers it.
  std::optional<TaskHandle> take(Key key, const TaskHandle* only);

  std::mutex mutex_;
  std::unordered_map<Key, TaskHandle> cache_;
};

}  // namespace velmora
