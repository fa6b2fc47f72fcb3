/*
 * Runs another program with a string as its standard input and returns what it writes to standard
 * output. executableCommand turns a command line into words whose first is a path to an executable
 * file; runCommand expects such a list, since posix_spawn does not search PATH. It connects two
 * pipes, serves both from one poll loop until the output ends, then collects the exit status.
 * Anything but exit status 0 becomes an exception and the output is dropped.
 */
#include "command_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "error_report.hpp"

extern char** environ;

namespace velmora::cli {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  // Directories usually have the execute bit too, hence the test for a regular file.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string resolved(const std::string& program) {
  if (program.find('/') != std::string::npos) return isExecutableFile(program) ? program : std::string();
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty entry in PATH means the current directory: "/bin::/usr/bin" tries "./program"
    // second.
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
    if (isExecutableFile(candidate)) return candidate;
  }
  return {};
}

// Both ends of a pipe, closed on destruction.
struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() {
    // Close-on-exec keeps the original ends out of the program; if it inherited the write end of
    // its own input, it would never see that input end. The copies made by dup2 do not carry the
    // flag.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  ~Pipe() {
    for (int& end : ends) closeEnd(end);
  }
  static void closeEnd(int& end) {
    if (end >= 0) ::close(end);
    end = -1;
  }
};

// A program that exits before reading all of its input must not end the tool with SIGPIPE: the
// signal is held on this thread for the write and a pending one taken back.
ssize_t writeWithoutSignal(int fd, const char* data, std::size_t size) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const auto n = ::write(fd, data, size);
  const int writeError = errno;
  if (n < 0 && writeError == EPIPE) {
    // A zero timeout takes the pending signal without waiting, before the old mask is restored and
    // would let it through.
    const timespec now{0, 0};
    ::sigtimedwait(&pipeSignal, nullptr, &now);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // The calls above may change errno, and the caller decides by the error of the write.
  errno = writeError;
  return n;
}

}  // namespace

std::vector<std::string> executableCommand(const std::string& command, const std::string& what) {
  std::vector<std::string> words;
  std::istringstream split(command);
  // Splits at whitespace only; quotes have no meaning, so "a b" in quotes becomes two words.
  for (std::string word; split >> word;) words.push_back(word);
  if (words.empty()) throw UsageError(what + ": no command given");
  const auto program = resolved(words.front());
  if (program.empty()) throw UsageError(what + ": " + words.front() + " is not an executable file");
  words.front() = program;
  return words;
}

std::string runCommand(const std::vector<std::string>& command, const std::string& input) {
  Pipe in, out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.ends[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.ends[1], STDOUT_FILENO);
  // The tool blocks SIGINT for its signal thread (interrupt.hpp); the program gets the default mask.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself and does not report through errno.
  if (spawned != 0) throw std::runtime_error("cannot run " + command.front() + ": " + std::strerror(spawned));
  // The program has its own copies of these ends. While this process held the output's write end,
  // read would never report the end and the loop below would not finish.
  Pipe::closeEnd(in.ends[0]);
  Pipe::closeEnd(out.ends[1]);

  // Writing the input and reading the output side by side: a program may answer before it has read all.
  std::string output;
  std::size_t written = 0;
  // With nothing to send, closing at once lets the program see the end of its input.
  if (input.empty()) Pipe::closeEnd(in.ends[1]);
  ::fcntl(in.ends[1], F_SETFL, O_NONBLOCK);
  while (out.ends[0] >= 0) {
    pollfd fds[2] = {{out.ends[0], POLLIN, 0}, {in.ends[1], POLLOUT, 0}};
    // The input end is second in the array, so a count of 1 leaves it out once it is closed.
    if (::poll(fds, in.ends[1] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in.ends[1] >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // The end is non-blocking, so a large input goes in parts as the pipe drains. A blocking
      // write could wait for a program that is itself waiting for its output to be read.
      const auto n = writeWithoutSignal(in.ends[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // Counting the rest as written makes the next line close the pipe; output is still read.
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();  // it stopped reading
      if (written == input.size()) Pipe::closeEnd(in.ends[1]);
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const auto n = ::read(out.ends[0], buffer, sizeof buffer);
      if (n > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // Zero bytes mean that every write end is closed, which ends the loop.
        Pipe::closeEnd(out.ends[0]);
      }
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The status holds an exit code only after a normal exit; otherwise the message gives the
  // signal's number.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(command.front() + " ended with " +
                             (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                                : "signal " + std::to_string(WTERMSIG(status))));
  }
  return output;
}

}  // namespace velmora::cli
