/*
 * Runs eight threads against one shared counter and one process-wide token, to check that no
 * increment is lost and that values can be stored and loaded concurrently.
 */
#include "velmora/support/synchronized.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// The way process-wide statics use it; constinit proves it needs no dynamic initialisation.
constinit Synchronized<std::optional<std::string>> costToken;

TEST(Synchronized, ConcurrentStoresLoadsAndReadModifyWritesLoseNothing) {
  Synchronized<int> counter(5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&counter, t] {
      for (int i = 0; i < 1000; ++i) {
        counter.update([](int& value) { ++value; });
        costToken.store("token " + std::to_string(t));
        // Each thread has stored before it loads and nothing clears the token, so it is present
        // whichever thread wrote last.
        EXPECT_TRUE(costToken.load().has_value());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter.load(), 8005);
  // update returns what the callback returns: 8005 * 2, with 8005 being the initial 5 plus 8 *
  // 1000.
  EXPECT_EQ(counter.update([](int& value) { return value * 2; }), 16010);
  EXPECT_EQ(costToken.load()->substr(0, 6), "token ");
}

}  // namespace
}  // namespace velmora
