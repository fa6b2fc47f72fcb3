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

}  // namespace velmora::testing
