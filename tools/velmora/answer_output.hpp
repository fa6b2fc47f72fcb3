#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>

#include "markdown_render.hpp"
#include "terminal_output.hpp"

// An answer written while it arrives: its text unchanged, flushed piece by piece, or on a terminal
// rendered one Markdown block at a time (MarkdownStream).
namespace velmora::cli {

class AnswerOutput {
 public:
  AnswerOutput(std::ostream& out, AnswerStyle style);

  void write(std::string_view delta);
  // The whole answer has arrived: the unchanged text gets its closing line break, the rendered one
  // its last block.
  void finish();
  // The answer ended early (Ctrl-C, an error): what arrived is shown, and no line is left open.
  void cutShort();

 private:
  std::ostream& out_;
  std::optional<MarkdownStream> markdown_;
  bool lineOpen_ = false;
};

}  // namespace velmora::cli
