#pragma once

#include <filesystem>
#include <optional>
#include <string>

struct editline;
struct history;

// The lines of a chat session: typed at a terminal with line editing (libedit: emacs keys, ~/.editrc)
// and a history kept across sessions in $XDG_STATE_HOME/velmora/history, private to the user; or,
// when standard input is no terminal, read from it one by one, without prompt or history.
namespace velmora::cli {

class LineEditor {
 public:
  // `prompt` is shown on stderr before each line typed at a terminal.
  LineEditor(bool interactive, std::string prompt);
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // The next line without its line break; nothing at the end of the input (Ctrl-D on an empty line).
  std::optional<std::string> read();
  // Adds `line` to the history and saves it (at a terminal only).
  void remember(const std::string& line);

 private:
  static char* showPrompt(editline* editLine);

  std::string prompt_;
  editline* editLine_ = nullptr;
  history* history_ = nullptr;
  std::optional<std::filesystem::path> historyFile_;
};

}  // namespace velmora::cli
