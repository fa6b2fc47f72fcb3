#include "line_editor.hpp"

#include <fcntl.h>
#include <histedit.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "conversation_state.hpp"

namespace velmora::cli {

namespace {
constexpr int kHistorySize = 1000;
}  // namespace

LineEditor::LineEditor(bool interactive, std::string prompt) : prompt_(std::move(prompt)) {
  if (!interactive) return;
  HistEvent event;
  history_ = ::history_init();
  ::history(history_, &event, H_SETSIZE, kHistorySize);
  ::history(history_, &event, H_SETUNIQUE, 1);
  historyFile_ = stateFilePath("history");
  if (historyFile_) ::history(history_, &event, H_LOAD, historyFile_->c_str());
  // Prompt and editing on stderr: standard output holds the answers alone.
  editLine_ = ::el_init("velmora", stdin, stderr, stderr);
  ::el_set(editLine_, EL_CLIENTDATA, this);
  ::el_set(editLine_, EL_PROMPT, &LineEditor::showPrompt);
  ::el_set(editLine_, EL_EDITOR, "emacs");
  ::el_set(editLine_, EL_SIGNAL, 1);  // the terminal is given back when a signal stops or ends the tool
  ::el_set(editLine_, EL_HIST, ::history, history_);
  ::el_source(editLine_, nullptr);
}

LineEditor::~LineEditor() {
  if (editLine_) ::el_end(editLine_);
  if (history_) ::history_end(history_);
}

char* LineEditor::showPrompt(editline* editLine) {
  void* self = nullptr;
  ::el_get(editLine, EL_CLIENTDATA, &self);
  return static_cast<LineEditor*>(self)->prompt_.data();
}

std::optional<std::string> LineEditor::read() {
  if (!editLine_) {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  }
  for (;;) {
    int count = 0;
    const char* line = ::el_gets(editLine_, &count);
    if (!line && count < 0 && errno == EINTR) continue;
    if (!line || count <= 0) {
      std::cerr << '\n';  // the prompt's line is ended, as a shell does at Ctrl-D
      return std::nullopt;
    }
    std::string text(line, static_cast<std::size_t>(count));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
}

void LineEditor::remember(const std::string& line) {
  if (!history_) return;
  HistEvent event;
  ::history(history_, &event, H_ENTER, line.c_str());
  if (!historyFile_ || !makeStateFolder(*historyFile_)) return;
  // Made private before anything is written into it.
  const int descriptor = ::open(historyFile_->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return;
  ::fchmod(descriptor, 0600);
  ::close(descriptor);
  ::history(history_, &event, H_SAVE, historyFile_->c_str());
}

}  // namespace velmora::cli
