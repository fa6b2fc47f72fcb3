/*
 * Passes answer text either to a MarkdownStream, present only when the style asks for Markdown, or
 * straight to the output stream, where lineOpen_ remembers whether the last piece left a line
 * unfinished.
 */
#include "answer_output.hpp"

#include <ostream>

#include "log_output.hpp"

namespace velmora::cli {

AnswerOutput::AnswerOutput(std::ostream& out, AnswerStyle style) : out_(out) {
  if (style.markdown) markdown_.emplace(out, style.color);
}

void AnswerOutput::write(std::string_view delta) {
  if (delta.empty()) return;
  if (markdown_) {
    markdown_->write(delta);
    return;
  }
  out_ << delta << std::flush;
  lineOpen_ = delta.back() != '\n';
}

void AnswerOutput::finish() {
  if (markdown_) {
    markdown_->finish();
    return;
  }
  endAnswerLine(out_);
  lineOpen_ = false;
}

void AnswerOutput::cutShort() {
  if (markdown_) {
    markdown_->finish();
    return;
  }
  // Unlike finish, adds nothing when no text came or the last piece ended in a line break.
  if (lineOpen_) endAnswerLine(out_);
  lineOpen_ = false;
}

}  // namespace velmora::cli
