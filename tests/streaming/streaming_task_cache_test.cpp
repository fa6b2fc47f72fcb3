/*
 * Exercises a cache that keeps one stoppable task handle under each key, always through the
 * instance returned by shared(). The first test runs a short sequence of operations per table row
 * and then cancels the key, so the cancel counts tell both what the operations stopped and what
 * they left stored. The others pin down handle identity and what addTask does when threads race
 * for a key. The instance outlives a single case, so a case has to leave its key empty for the
 * next one.
 */
#include "velmora/streaming/streaming_task_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// Keys of their own, far from any request's hash that other tests stream.
constexpr StreamingTaskCache::Key key = 0x5eed'0000'0000'0001;

// Handles that count how often each one was asked to stop.
struct Readers {
  std::map<std::string, int> cancels;
  StreamingTaskCache::TaskHandle make(const std::string& name) {
    // Creates the entry at zero, so a handle that is never stopped still appears in the map that
    // is compared with the expected one.
    cancels[name] = 0;
    // The handle keeps a pointer to this object, which must stay alive and in place for as long as
    // the cache may cancel the handle.
    return StreamingTaskCache::TaskHandle([this, name] { ++cancels[name]; });
  }
};

TEST(StreamingTaskCache, EachOperationActsOnTheEntryItFinds) {
  auto& cache = StreamingTaskCache::shared();
  struct Case {
    const char* name;
    std::function<void(StreamingTaskCache&, const StreamingTaskCache::TaskHandle& first,
                       const StreamingTaskCache::TaskHandle& second)>
        operations;
    std::map<std::string, int> cancels;  // after the operations, then a final cancelTask(key)
  };
  const std::vector<Case> cases = {
      {"cancelTask stops the task once and removes it",
       [](auto& c, auto& first, auto&) {
         c.setTask(first, key);
         c.cancelTask(key);
       },
       {{"first", 1}, {"second", 0}}},
      {"cancelTask of a key not held does nothing", [](auto& c, auto&, auto&) { c.cancelTask(key); },
       {{"first", 0}, {"second", 0}}},
      {"removeTask stops nothing",
       [](auto& c, auto& first, auto&) {
         c.setTask(first, key);
         c.removeTask(key);
       },
       {{"first", 0}, {"second", 0}}},
      {"setTask replaces without stopping",
       [](auto& c, auto& first, auto& second) {
         c.setTask(first, key);
         c.setTask(second, key);
       },
       {{"first", 0}, {"second", 1}}},
      {"setTask without a handle removes the key",
       [](auto& c, auto& first, auto&) {
         c.setTask(first, key);
         // The entry goes without a cancel, so the final cancelTask finds nothing and first stays
         // at 0.
         c.setTask(std::nullopt, key);
       },
       {{"first", 0}, {"second", 0}}},
      {"addTask refuses a key that is held",
       [](auto& c, auto& first, auto& second) {
         EXPECT_TRUE(c.addTask(first, key));
         // The refused handle is not stored: the final cancel reaches first, giving 1 and 0.
         EXPECT_FALSE(c.addTask(second, key));
       },
       {{"first", 1}, {"second", 0}}},
      {"a reader's own removal leaves a later entry alone",
       [](auto& c, auto& first, auto& second) {
         c.setTask(second, key);
         // The stored handle is second, not first, so nothing is removed and the final cancel
         // counts second once.
         c.removeTask(key, first);
       },
       {{"first", 0}, {"second", 1}}},
      {"a reader's own cancel leaves a later entry alone",
       [](auto& c, auto& first, auto& second) {
         c.setTask(second, key);
         c.cancelTask(key, first);
       },
       {{"first", 0}, {"second", 1}}},
      {"a reader's own cancel stops it when it is there",
       [](auto& c, auto& first, auto&) {
         c.setTask(first, key);
         c.cancelTask(key, first);
       },
       {{"first", 1}, {"second", 0}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Readers readers;
    const auto first = readers.make("first");
    const auto second = readers.make("second");
    test.operations(cache, first, second);
    cache.cancelTask(key);  // what is left under the key is stopped now
    EXPECT_EQ(readers.cancels, test.cancels);
  }
}

TEST(StreamingTaskCache, HandlesAreEqualOnlyToTheirCopies) {
  const StreamingTaskCache::TaskHandle a([] {});
  const StreamingTaskCache::TaskHandle b([] {});
  const auto copy = a;
  // Both handles wrap equivalent empty callbacks, so the comparison has to rest on an identity
  // that copies share.
  EXPECT_TRUE(a == copy);
  EXPECT_FALSE(a == b);
}

TEST(StreamingTaskCache, OfManyOpenersOfOneKeyAtOnceExactlyOneGetsIt) {
  auto& cache = StreamingTaskCache::shared();
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> openers;
    for (int i = 0; i < 8; ++i) {
      // Openers spin until go is set, so that their addTask calls overlap instead of following the
      // order in which the threads start.
      openers.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        if (cache.addTask(StreamingTaskCache::TaskHandle([] {}), key + 1)) ++winners;
      });
    }
    go = true;
    for (auto& opener : openers) opener.join();
    EXPECT_EQ(winners.load(), 1);
    // Frees the key; otherwise the next round would have no winner at all.
    cache.removeTask(key + 1);
  }
}

}  // namespace
}  // namespace velmora
