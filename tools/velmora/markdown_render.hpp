#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

// Answers rendered for a terminal: CommonMark (with tables and strikethrough) parsed by md4c and
// written with ANSI styles. Without colour (NO_COLOR) the layout stays (bullets, indentation, aligned
// tables) and no escape sequence is written.
namespace velmora::cli {

// The whole text rendered; every block ends with a line break, blocks are a blank line apart.
std::string renderMarkdown(std::string_view markdown, bool color);

// An answer rendered while it streams: a block is written once it has closed (a blank line outside a
// fenced code block), since until then its kind can still change (a line of dashes turns a paragraph
// into a heading). finish() writes the block still open.
class MarkdownStream {
 public:
  MarkdownStream(std::ostream& out, bool color) : out_(out), color_(color) {}
  void write(std::string_view delta);
  void finish();

 private:
  void renderUpTo(std::size_t end);

  std::ostream& out_;
  bool color_;
  std::string pending_;
  std::size_t scanned_ = 0;  // pending_ up to here is read line by line
  std::string fence_;        // the opening fence while inside a fenced code block
  bool wroteBlock_ = false;
};

}  // namespace velmora::cli
