/*
 * Runs programs for tests and gives back what they print and how they end. The one-shot functions
 * prepare a stdin, from a pipe or a pseudo-terminal, and pass it to run(), which spawns the
 * program and polls its output against a deadline, typing or signalling once when an awaited text
 * appears. BackgroundProcess keeps a program going for the object's lifetime. TerminalSession puts
 * a program wholly on a pseudo-terminal and drives it step by step; its methods gather output
 * through readFor() into one growing text. A pid is set to -1 once it has been waited for, so that
 * it is not signalled or waited for again.
 */
#include "testing/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace velmora::testing {

namespace {

// Sole owner of a file descriptor, with -1 for none. Copying is disabled because two owners would
// close the same number twice, and the second close could hit a descriptor opened in between.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Leaves -1 behind, which makes a second close harmless and tells run()'s loop that the stream
  // has ended.
  void close() { reset(); }

 private:
  int fd_;
};

// Both ends close on exec: the child gets only the ends dup2'ed onto its standard streams.
struct Pipe {
  Descriptor read, write;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

// Builds the child's environment from this process's own and the changes: a name with a value is
// set or replaced, a name with nullopt is removed. With {A: "1", B: nullopt}, inherited entries
// for A and B are skipped and "A=1" is added at the end.
std::vector<std::string> childEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    // For an entry without '=', find() gives npos and the whole entry counts as the name.
    const auto name = std::string(text.substr(0, text.find('=')));
    if (!changes.contains(name)) entries.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// Makes the null-terminated pointer array that exec and spawn expect. The pointers lead into the
// given strings, which must outlive the result and stay unmodified.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// The typing side of a terminal session: the pseudo-terminal's controller and what to type on it.
struct Typist {
  // Borrowed: the caller keeps the descriptor open during run() and closes it.
  int controller = -1;
  std::string prompt;
  std::string typed;
};

// A signal for the program once its stdout holds a text.
struct Signaller {
  std::string marker;
  int signal = 0;
};

// Starts the program with `stdinFd` as its stdin, collects its stdout and stderr (and, with a typist,
// what its terminal shows) until both end, and waits for it.
ProcessResult run(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::optional<std::string>>& environment, int stdinFd,
                  std::chrono::seconds timeout, const Typist* typist, const Signaller* signaller = nullptr) {
  if (arguments.empty()) throw std::invalid_argument("runProcess: no program");
  Pipe out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy, so these three survive the exec while the originals are
  // closed by it.
  posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  std::vector<std::string> argumentCopies = arguments;
  std::vector<std::string> environmentEntries = childEnvironment(environment);
  auto argv = pointers(argumentCopies);
  auto envp = pointers(environmentEntries);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so the first argument must be a path to the program. It
  // returns the error number instead of setting errno.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("runProcess: cannot start " + arguments[0] + ": " + std::strerror(spawned));
  }
  // While this process held a write end, the reads below would never meet the end of the stream.
  out.write.close();
  err.write.close();

  ProcessResult result;
  bool typed = false;
  bool signalled = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timedOut = false;
  while (out.read.get() >= 0 || err.read.get() >= 0) {
    // The prompt is looked for in the program's stderr, not in what the terminal shows. The whole
    // collected text is searched, so a prompt that arrives in two reads is still found.
    if (typist && !typed && result.err.find(typist->prompt) != std::string::npos) {
      typed = ::write(typist->controller, typist->typed.data(), typist->typed.size()) ==
              static_cast<ssize_t>(typist->typed.size());
      if (!typed) break;
    }
    // Sent at most once, and only after the marker has been read, so the program has reached the
    // point that prints it.
    if (signaller && !signalled && result.out.find(signaller->marker) != std::string::npos) {
      signalled = ::kill(pid, signaller->signal) == 0;
      if (!signalled) break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    // poll() ignores negative descriptors, so an ended stream or an absent terminal keeps its slot
    // without effect.
    pollfd fds[3] = {
        {out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}, {typist ? typist->controller : -1, POLLIN, 0}};
    // After an interrupting signal, revents are still 0: the loop below skips all three and the
    // deadline is checked again.
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 3; ++i) {
      // Tests for any event, not just POLLIN: a closed pipe reports POLLHUP, and only a read tells
      // whether data is left or the end is reached.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::string& sink = i == 0 ? result.out : i == 1 ? result.err : result.terminal;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      // Zero or a real error closes a pipe's read end here. The terminal is left alone, since its
      // controller belongs to the caller and the loop ends with the two pipes.
      if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
      } else if (i < 2 && (got == 0 || errno != EINTR)) {
        (i == 0 ? out : err).read.close();
      }
    }
  }
  // The terminal echoes a line as it is typed, before the program can read it: what it showed is
  // there by now.
  if (typist) {
    pollfd echo{typist->controller, POLLIN, 0};
    char buffer[4096];
    ssize_t got = 0;
    // A zero timeout takes just what is already there, and poll() before each read keeps the read
    // from blocking.
    while (::poll(&echo, 1, 0) > 0 && (got = ::read(typist->controller, buffer, sizeof buffer)) > 0) {
      result.terminal.append(buffer, static_cast<std::size_t>(got));
    }
  }
  // Killing comes before the wait, which would otherwise last as long as the program does. The
  // child is reaped in either case, and only then is the timeout thrown.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) throw std::runtime_error("runProcess: " + arguments[0] + " still running after the timeout; killed");
  // A death by signal is reported the way a shell does it: SIGTERM, 15, gives 143.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::optional<std::string>>& environment, const std::string& input,
                         std::chrono::seconds timeout) {
  if (input.size() > 65536) throw std::invalid_argument("runProcess: input larger than a pipe holds");
  Pipe in;
  // The whole input goes into the pipe now, so no write can meet a program that has already exited.
  if (!input.empty() && ::write(in.write.get(), input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("runProcess: cannot fill stdin");
  }
  // With the last write end closed, the program reads the buffered input and then the end of the
  // stream.
  in.write.close();
  return run(arguments, environment, in.read.get(), timeout, nullptr);
}

ProcessResult runProcessSignalled(const std::vector<std::string>& arguments,
                                  const std::map<std::string, std::optional<std::string>>& environment,
                                  const std::string& marker, int signal, std::chrono::seconds timeout) {
  Pipe in;
  // Closing the write end at once gives the program an empty stdin.
  in.write.close();
  const Signaller signaller{marker, signal};
  return run(arguments, environment, in.read.get(), timeout, nullptr, &signaller);
}

ProcessResult runProcessAtTerminal(const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::optional<std::string>>& environment,
                                   const std::string& prompt, const std::string& typed, std::chrono::seconds timeout) {
  const Descriptor controller(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  // The terminal side can be opened only after grantpt and unlockpt have succeeded.
  if (controller.get() < 0 || ::grantpt(controller.get()) != 0 || ::unlockpt(controller.get()) != 0) {
    throw std::runtime_error(std::string("runProcessAtTerminal: no pseudo-terminal: ") + std::strerror(errno));
  }
  const char* name = ::ptsname(controller.get());
  // This handle stays open until run() returns, so the controller does not report a hang-up when
  // the program exits. Only stdin is the terminal; stdout and stderr remain pipes.
  const Descriptor terminal(name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1);
  if (terminal.get() < 0) throw std::runtime_error("runProcessAtTerminal: cannot open the terminal");
  const Typist typist{controller.get(), prompt, typed};
  return run(arguments, environment, terminal.get(), timeout, &typist);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments,
                                     const std::map<std::string, std::optional<std::string>>& environment) {
  if (arguments.empty()) throw std::invalid_argument("BackgroundProcess: no program");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin and stdout go to /dev/null, while stderr is inherited, so the program's complaints show
  // up with the test's own.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argumentCopies = arguments;
  std::vector<std::string> environmentEntries = childEnvironment(environment);
  auto argv = pointers(argumentCopies);
  auto envp = pointers(environmentEntries);
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("BackgroundProcess: cannot start " + arguments[0] + ": " + std::strerror(spawned));
  }
}

BackgroundProcess::~BackgroundProcess() {
  // running() has reaped a program that already ended, so the signal below goes only to a child
  // still held by this object.
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool BackgroundProcess::running() {
  if (pid_ <= 0) return false;
  // With WNOHANG, 0 means the child is still running. Otherwise this call has reaped it and the
  // system may reuse the pid, hence the reset to -1.
  if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
  pid_ = -1;
  return false;
}

TerminalSession::TerminalSession(const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::optional<std::string>>& environment) {
  if (arguments.empty()) throw std::invalid_argument("TerminalSession: no program");
  // Everything the child needs is made before the fork: after it, it only execs.
  std::vector<std::string> argumentCopies = arguments;
  // These vectors must live until the exec, because argv and envp point into them.
  std::vector<std::string> environmentEntries = childEnvironment(environment);
  auto argv = pointers(argumentCopies);
  auto envp = pointers(environmentEntries);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  // The child gets the new terminal as its controlling terminal and as stdin, stdout and stderr,
  // so all its output arrives mixed on the controller.
  pid_ = ::forkpty(&controller_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error(std::string("TerminalSession: forkpty: ") + std::strerror(errno));
  if (pid_ == 0) {
    // A blocked-signal mask survives exec, so it is emptied to let the program receive signals
    // whatever the calling thread blocks. Should execve fail, _exit ends the copy with 127 without
    // running this process's exit handlers.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

TerminalSession::~TerminalSession() {
  // After exitStatus() has succeeded, pid_ is -1 and only the controller is left to close.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (controller_ >= 0) ::close(controller_);
}

// Does one poll and at most one read, and appends what it got to shown_. A timeout or an
// interrupting signal counts as nothing, so callers loop and keep the deadline themselves.
TerminalSession::Read TerminalSession::readFor(std::chrono::milliseconds wait) {
  pollfd fd{controller_, POLLIN, 0};
  const int ready = ::poll(&fd, 1, static_cast<int>(wait.count()));
  if (ready < 0) return errno == EINTR ? Read::nothing : Read::closed;
  if (ready == 0) return Read::nothing;
  char buffer[4096];
  const ssize_t got = ::read(controller_, buffer, sizeof buffer);
  if (got > 0) {
    shown_.append(buffer, static_cast<std::size_t>(got));
    return Read::some;
  }
  // EIO: the program has closed its side.
  return got < 0 && errno == EINTR ? Read::nothing : Read::closed;
}

void TerminalSession::waitFor(const std::string& text, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The search starts behind the previous match, so waiting twice for the same text needs it to
    // be shown twice. It also comes before the deadline check: text already collected is found
    // even with a timeout of zero.
    if (const auto at = shown_.find(text, found_); at != std::string::npos) {
      found_ = at + text.size();
      return;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || readFor(left) == Read::closed) {
      throw std::runtime_error("TerminalSession: \"" + text + "\" not shown; the terminal showed:\n" + shown_);
    }
  }
}

void TerminalSession::waitForKeyByKeyInput(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // On Linux the controller's settings are those of the program's side.
    termios settings{};
    // ICANON is the line-by-line mode; once the program clears it, keys reach it without a
    // newline.
    if (::tcgetattr(controller_, &settings) == 0 && (settings.c_lflag & ICANON) == 0) return;
    // The short read paces the loop and also keeps collecting output for later waitFor() calls.
    if (std::chrono::steady_clock::now() > deadline || readFor(std::chrono::milliseconds(10)) == Read::closed) {
      throw std::runtime_error("TerminalSession: the terminal stayed line by line; it showed:\n" + shown_);
    }
  }
}

void TerminalSession::type(const std::string& keys) {
  // A partial write counts as failure, so a normal return means the terminal has taken every key.
  if (::write(controller_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error(std::string("TerminalSession: cannot type: ") + std::strerror(errno));
  }
}

int TerminalSession::exitStatus(std::chrono::seconds timeout) {
  if (pid_ <= 0) throw std::logic_error("TerminalSession: the program was waited for already");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // Reading goes on during the wait, because a program whose terminal buffer is full would block
    // on its output and never exit.
    const bool open = readFor(std::chrono::milliseconds(50)) != Read::closed;
    // Once the terminal is closed there is nothing left to read, so this waits for the exit
    // itself; before that it only looks.
    const pid_t ended = ::waitpid(pid_, &status, open ? WNOHANG : 0);
    if (ended == pid_) break;
    if (ended < 0 && errno != EINTR) throw std::runtime_error("TerminalSession: waitpid failed");
    if (std::chrono::steady_clock::now() > deadline) {
      // pid_ is still set here, so the destructor kills and reaps the program.
      throw std::runtime_error("TerminalSession: still running after the timeout; the terminal showed:\n" + shown_);
    }
  }
  pid_ = -1;
  // Collects output written just before the exit, without waiting for more.
  while (readFor(std::chrono::milliseconds(0)) == Read::some) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace velmora::testing
