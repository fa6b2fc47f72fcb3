#include "support/growing_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::detail {
namespace {

// What a text has been given stays as it was while the text grows on: read on another thread at the
// same time, and after many moves to a bigger buffer.
TEST(GrowingText, TextsHandedOutKeepTheirBytesWhileItGrows) {
  GrowingText growing;
  std::string expected;
  std::vector<std::pair<SharedText, std::size_t>> handedOut;
  std::thread reader;
  for (int n = 0; n < 20000; ++n) {
    const std::string piece = std::to_string(n) + ",";
    growing.append(piece);
    expected += piece;
    handedOut.emplace_back(growing.text(), expected.size());
    if (n == 100) {
      // Reads the early texts while the writer goes on, across its moves to bigger buffers.
      reader = std::thread([early = std::vector(handedOut.begin(), handedOut.end()), prefix = expected] {
        for (int round = 0; round < 50; ++round) {
          for (const auto& [text, size] : early) ASSERT_EQ(text, std::string_view(prefix).substr(0, size));
        }
      });
    }
  }
  reader.join();
  for (const auto& [text, size] : handedOut) ASSERT_EQ(text, std::string_view(expected).substr(0, size));
  growing.append("");
  EXPECT_EQ(growing.text(), expected);
}

}  // namespace
}  // namespace velmora::detail
