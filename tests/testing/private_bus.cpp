/*
 * Runs a dbus-daemon from a configuration written to a temporary directory and, on request, a
 * gnome-keyring-daemon connected to it. spawn() starts both, and end() terminates and reaps them.
 * The constructor reads the bus address from a pipe, and startSecretService() hands that address
 * to the keyring, so the bus has to be running by then. Whether the service has come or gone is
 * found by asking the bus for the name's owner. stop() takes everything down and also serves the
 * constructor's error paths.
 */
#include "testing/private_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "testing/temporary_directory.hpp"

// POSIX leaves this declaration to the program. It stands outside the namespace so that it names
// the C library's variable.
extern char** environ;

namespace velmora::testing {

namespace {

// Spawns `argv` with stdin from `input`, stdout and stderr to /dev/null, and the pipe end `addressFd`
// (if any) as descriptor 3.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& environment, const std::string& input,
            int addressFd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on descriptor 3 has no close-on-exec flag, unlike the pipe end it comes from, so it
  // survives into the daemon. It is made before the opens below, which would replace a pipe end
  // numbered 0 to 2.
  if (addressFd >= 0) posix_spawn_file_actions_adddup2(&actions, addressFd, 3);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // These are pointers into `argv`, which must not change until the process is spawned.
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  // The inherited environment, with `environment`'s variables replaced.
  std::vector<std::string> variables(environment);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  for (char** inherited = environ; *inherited; ++inherited) {
    const std::string_view entry(*inherited);
    bool replaced = false;
    for (const auto& variable : environment) {
      // Compares names up to and including "=", so "HOME=" does not hide "XDG_DATA_HOME=". An
      // entry without "=" gives an empty name and is kept.
      replaced = replaced || entry.substr(0, entry.find('=') + 1) == variable.substr(0, variable.find('=') + 1);
    }
    if (!replaced) envp.push_back(*inherited);
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  // Returns the error number itself instead of setting errno. The program is searched for in PATH.
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("private bus: cannot start " + argv[0]);
  return pid;
}

// Does nothing for a process that was never started or has already ended. The guard matters
// because kill() takes 0 and -1 as whole groups of processes. Blocks until the child has exited.
void end(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);  // a paused process ends only once continued
  ::waitpid(pid, nullptr, 0);
  // Once reaped, the number may be given to another process, so it must not be used again.
  pid = -1;
}

}  // namespace

PrivateBus::PrivateBus() {
  directory_ = makeTemporaryDirectory("velmora-bus").string();
  const std::string config = directory_ + "/bus.conf";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // daemon reads it. With unix:dir the daemon picks the socket's name itself, which is why its
  // address has to be read back.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n  <type>session</type>\n  <listen>unix:dir="
                        << directory_
                        << "</listen>\n  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
                           "</busconfig>\n";

  int pipeFds[2];
  // Close-on-exec keeps the pipe out of other children; a stray write end would hide the daemon's
  // exit from the reader.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("private bus: pipe failed");
  try {
    // --nofork keeps the daemon under the PID that spawn() returns, and 3 is the descriptor that
    // spawn() sets up.
    busPid_ = spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=3"}, {}, "/dev/null",
                    pipeFds[1]);
  } catch (...) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // The destructor does not run when a constructor throws, so the directory has to be removed
    // here.
    stop();
    throw;
  }
  ::close(pipeFds[1]);

  // The daemon prints its address once it listens.
  std::string line;
  pollfd readable{pipeFds[0], POLLIN, 0};
  // The address may come in pieces. The 5 seconds apply to each wait, not to the whole loop.
  while (line.find('\n') == std::string::npos && ::poll(&readable, 1, 5000) > 0) {
    char buffer[256];
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    // The parent's write end is closed by now, so a daemon that dies early gives 0 here and ends
    // the wait.
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  if (line.find('\n') == std::string::npos) {
    stop();
    throw std::runtime_error("private bus: dbus-daemon printed no address");
  }
  address_ = line.substr(0, line.find('\n'));
}

PrivateBus::~PrivateBus() { stop(); }

void PrivateBus::startSecretService() {
  // As scripts/keyring-env.sh: a throw-away data directory and a non-empty password on stdin.
  for (const char* sub : {"/data", "/run"}) {
    // An existing directory is no error, so a second start finds the data of the first.
    std::filesystem::create_directory(directory_ + sub);
    std::filesystem::permissions(directory_ + sub, std::filesystem::perms::owner_all);
  }
  const std::string password = directory_ + "/pw";
  std::ofstream(password) << "private-bus-keyring";
  // The variables point the keyring at this bus and these directories instead of those of the
  // user's session. --foreground keeps it under the returned PID.
  keyringPid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                      {"DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_DATA_HOME=" + directory_ + "/data",
                       "XDG_RUNTIME_DIR=" + directory_ + "/run"},
                      password);

  // spawn() returns as soon as the process exists, well before it has claimed its name.
  waitForSecretServiceOwner(true);
}

void PrivateBus::stopSecretService() {
  end(keyringPid_);
  waitForSecretServiceOwner(false);
}

void PrivateBus::pauseSecretService(bool paused) {
  // A stopped process keeps its connection open, so the bus still counts it as the owner.
  if (keyringPid_ > 0) ::kill(keyringPid_, paused ? SIGSTOP : SIGCONT);
}

// Asks the bus who owns the Secret Service's name, over a connection of its own (not the process's
// shared one), until the answer is `owned`; throws std::runtime_error after about ten seconds.
void PrivateBus::waitForSecretServiceOwner(bool owned) const {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    g_error_free(error);
    throw std::runtime_error("private bus: cannot connect to it");
  }
  bool reached = false;
  // 100 attempts with 100 ms between them make ten seconds; calls that run into their own 1000 ms
  // limit come on top.
  for (int attempt = 0; attempt < 100 && !reached; ++attempt) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    // A failed call counts as "not yet" and is tried again.
    if (reply) {
      gboolean has = FALSE;
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
      reached = bool(has) == owned;
    }
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Released before the result is judged, so the throw below leaves no connection behind.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reached) {
    throw std::runtime_error(owned ? "private bus: the Secret Service did not come up"
                                   : "private bus: the Secret Service's name is still owned");
  }
}

// The keyring goes before the bus it is connected to, and the directory last because both use it.
// A second call finds nothing left to do, so an explicit stop() followed by the destructor works.
// Removal errors are ignored, since a destructor must not throw.
void PrivateBus::stop() {
  end(keyringPid_);
  end(busPid_);
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    directory_.clear();
  }
}

}  // namespace velmora::testing
