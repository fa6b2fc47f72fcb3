#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

// What a finished program left behind.
struct ProcessResult {
  int exitCode = -1;     // the exit status, or 128 + the signal that ended it
  std::string out;       // everything written to stdout
  std::string err;       // everything written to stderr
  std::string terminal;  // what the terminal showed (runProcessAtTerminal only)
};

// Runs the program `arguments[0]` (a path) with the given arguments and waits for it. It inherits the
// test's environment changed by `environment` (a name mapped to no value is removed) and reads `input`
// on stdin (at most 64 KiB: it is written before the program starts, so the program may ignore it). A
// program still running after `timeout` is killed by its PID and the call throws std::runtime_error.
ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::optional<std::string>>& environment = {},
                         const std::string& input = {}, std::chrono::seconds timeout = std::chrono::seconds(60));

// As runProcess with no input, and once stdout holds `marker` the program gets `signal`, sent to its
// PID (the way Ctrl-C reaches a program at a terminal, as SIGINT).
ProcessResult runProcessSignalled(const std::vector<std::string>& arguments,
                                  const std::map<std::string, std::optional<std::string>>& environment,
                                  const std::string& marker, int signal,
                                  std::chrono::seconds timeout = std::chrono::seconds(60));

// As runProcess, with stdin a terminal (a pseudo-terminal in its default cooked mode, echo on) and
// stdout and stderr captured as before. Once stderr holds `prompt`, `typed` is typed at the terminal.
// `terminal` of the result is what the terminal displayed meanwhile: its echo of what was typed.
ProcessResult runProcessAtTerminal(const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::optional<std::string>>& environment,
                                   const std::string& prompt, const std::string& typed,
                                   std::chrono::seconds timeout = std::chrono::seconds(60));

// A program that runs beside the test (a server the test talks to): started with the test's
// environment changed by `environment` as for runProcess, stdin and stdout on /dev/null and stderr the
// test's own; ended by its PID (SIGTERM, then waited for) when the object goes.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& arguments,
                             const std::map<std::string, std::optional<std::string>>& environment = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // False once the program has ended (it is then reaped).
  bool running();

 private:
  pid_t pid_ = -1;
};

// A program on a pseudo-terminal of its own, driven as a user at a terminal drives it: its stdin,
// stdout and stderr are the terminal (80 columns, 24 rows), which is also its controlling terminal,
// so a typed Ctrl-C ("\x03") reaches it as SIGINT. The environment is the test's changed by
// `environment`, as for runProcess. A program still running when the session goes is killed by its
// PID.
class TerminalSession {
 public:
  TerminalSession(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::optional<std::string>>& environment);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Waits until the terminal shows `text` after what the previous wait found; throws
  // std::runtime_error, with what it showed, when it does not within `timeout`.
  void waitFor(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(30));
  // Waits until the program reads the terminal key by key (not line by line), as a line editor
  // does while it waits for a line: keys typed before that would be read by the terminal's own line
  // editing instead. Throws std::runtime_error after `timeout`.
  void waitForKeyByKeyInput(std::chrono::seconds timeout = std::chrono::seconds(30));
  void type(const std::string& keys);
  // Waits for the program to end, keeping what it still shows; its exit status (128 + the signal's
  // number when a signal ended it). Throws std::runtime_error after `timeout`.
  int exitStatus(std::chrono::seconds timeout = std::chrono::seconds(30));
  // Everything the terminal showed so far.
  const std::string& shown() const { return shown_; }

 private:
  // Reads what the terminal shows, waiting up to `wait` for it.
  enum class Read { some, nothing, closed };
  Read readFor(std::chrono::milliseconds wait);

  int controller_ = -1;
  pid_t pid_ = -1;
  std::string shown_;
  std::size_t found_ = 0;  // shown_ up to here was matched by a wait
};

}  // namespace velmora::testing
