/*
 * Feeds a line splitter text in pieces and compares the lines it hands to a callback with lists
 * written by hand. A helper drives the splitter through feed for each chunk and then finish, which
 * hands over a last line that has no line ending. The table tests go through this helper, while
 * the early-stop test calls feed itself because it needs a callback that returns false.
 */
#include "transport/line_splitter.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace velmora::detail {
namespace {

std::vector<std::string> split(const std::vector<std::string_view>& chunks,
                               std::size_t maximumLineLength = std::numeric_limits<std::size_t>::max(),
                               bool* overflowed = nullptr) {
  LineSplitter splitter(maximumLineLength);
  std::vector<std::string> lines;
  const auto collect = [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  };
  for (const auto chunk : chunks) splitter.feed(chunk, collect);
  splitter.finish(collect);
  // Read only after finish, so the flag also covers a last line without an ending.
  if (overflowed) *overflowed = splitter.overflowed();
  return lines;
}

// A line longer than the maximum is not gathered: the lines before it come, nothing after.
TEST(LineSplitter, StopsAtALineLongerThanTheMaximum) {
  struct Case {
    std::string name;
    std::vector<std::string_view> chunks;
    std::vector<std::string> lines;
    bool overflowed;
  };
  // With a maximum of 4, "ef" and "gh\r\n" join to "efgh", which fits because the line ending does
  // not count. "abc" and "de" make 5 and overflow.
  const std::vector<Case> cases{
      {"lines of exactly the maximum", {"abcd\nef", "gh\r\nijkl"}, {"abcd", "efgh", "ijkl"}, false},
      {"a long line in one chunk", {"ab\nabcde\nab\n"}, {"ab"}, true},
      {"a long line across chunks", {"ab\nabc", "de", "\nab\n"}, {"ab"}, true},
      {"a long line that never ends", {"ab\nabc", "de"}, {"ab"}, true},
      {"a long last line", {"ab\n", "abcde"}, {"ab"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool overflowed = false;
    EXPECT_EQ(split(c.chunks, 4, &overflowed), c.lines);
    EXPECT_EQ(overflowed, c.overflowed);
  }
}

// Every way of cutting the body into three chunks (empty ones included) gives the same lines.
TEST(LineSplitter, LinesDoNotDependOnWhereChunksEnd) {
  struct Case {
    std::string body;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"", {}},
      {"one", {"one"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\r\n\r\n", {"", ""}},
      {"x\r\r\ny", {"x", "", "y"}},
      {"x\n\ry", {"x", "", "y"}},
      {"data: {\"a\":1}\r\n\r\ndata: [DONE]", {"data: {\"a\":1}", "", "data: [DONE]"}},
  };
  for (const auto& c : cases) {
    const std::string_view body = c.body;
    for (std::size_t first = 0; first <= body.size(); ++first) {
      // Starting at first allows an empty middle chunk. "a\nb\n" has 4 bytes and so 15 pairs of
      // cuts, and bodies with \r\n also get cut between the two characters.
      for (std::size_t second = first; second <= body.size(); ++second) {
        SCOPED_TRACE(::testing::PrintToString(c.body) + " cut at " + std::to_string(first) + "," + std::to_string(second));
        EXPECT_EQ(split({body.substr(0, first), body.substr(first, second - first), body.substr(second)}), c.lines);
      }
    }
  }
}

TEST(LineSplitter, StopsWhenTheCallbackSaysSo) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  splitter.feed("a\nb\nc\n", [&](std::string_view line) {
    lines.emplace_back(line);
    // "b" and "c" are already in the same chunk, so the stop must take effect inside a single feed
    // call.
    return false;
  });
  EXPECT_EQ(lines, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace velmora::detail
