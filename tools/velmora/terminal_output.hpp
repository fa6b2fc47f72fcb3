#pragma once

// How an answer is shown: rendered Markdown on a terminal, the text unchanged on a pipe or a file.
namespace velmora::cli {

struct AnswerStyle {
  bool markdown = false;  // render it (markdown_render.hpp)
  bool color = false;     // with ANSI styles: not when NO_COLOR is set to anything but nothing
};

// The style of an answer written to standard output; `raw` (--raw, --json) keeps the text unchanged.
AnswerStyle answerStyle(bool raw);

}  // namespace velmora::cli
