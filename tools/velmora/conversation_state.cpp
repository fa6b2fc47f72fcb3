/*
 * Keeps the id of the last answer in a small per-user file and turns --continue or --previous into
 * the id a request continues. rememberResponseID writes a temporary file and renames it over the
 * real one, so lastResponseID finds either the old id or the new one. Both sides apply
 * isResponseID, so a damaged file counts as no id.
 */
#include "conversation_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "error_report.hpp"

namespace velmora::cli {
namespace {

// Accepts 1 to 256 visible ASCII characters. Bytes from 0x80 up fail whether char is signed
// (negative, so below ' ') or unsigned (above 0x7f).
bool isResponseID(const std::string& text) {
  return !text.empty() && text.size() <= 256 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

std::optional<std::filesystem::path> stateFilePath(const std::string& name) {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    return std::filesystem::path(state) / "velmora" / name;
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "state" / "velmora" / name;
  }
  return std::nullopt;
}

bool makeStateFolder(const std::filesystem::path& file) {
  std::error_code error;
  const auto folder = file.parent_path();
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  ::chmod(folder.c_str(), 0700);
  return true;
}

std::optional<std::filesystem::path> conversationStatePath() { return stateFilePath("last-response"); }

std::optional<std::string> lastResponseID() {
  const auto path = conversationStatePath();
  if (!path) return std::nullopt;
  std::ifstream file(*path);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // For blank text find_last_not_of answers npos, and npos + 1 wraps to 0, so everything is
  // erased. A missing file reads as empty and ends the same way.
  text.erase(text.find_last_not_of(" \t\r\n") + 1);
  if (!isResponseID(text)) return std::nullopt;
  return text;
}

void rememberResponseID(const std::string& responseID) {
  const auto path = conversationStatePath();
  if (!path || !isResponseID(responseID)) return;
  const auto fail = [&](const char* what) {
    std::cerr << "velmora: warning: cannot keep the response id in " << path->string() << ": " << what << "\n";
  };
  if (!makeStateFolder(*path)) return fail("the folder cannot be made");
  // In the same folder, because rename replaces a file in one step only within a file system; the
  // process id keeps two running tools off each other's file.
  const auto temporary = path->parent_path() / ("last-response." + std::to_string(::getpid()));
  const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return fail("the file cannot be written");
  const std::string line = responseID + "\n";
  // A short write counts as failure, so an id cut in half never replaces the old one.
  const bool written = ::write(descriptor, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(descriptor);
  if (!written || ::rename(temporary.c_str(), path->c_str()) != 0) {
    ::unlink(temporary.c_str());
    fail("the file cannot be written");
  }
}

// CLI11 keeps references to the fields of `options`, so the object must live until parsing is
// done. Giving both options is a parse error.
void addConversationOptions(CLI::App& command, ConversationOptions& options) {
  auto* previous = command.add_option("--previous", options.previous, "continue the conversation of the answer ID")
                       ->type_name("ID");
  command.add_flag("-c,--continue", options.continueLast, "continue the conversation of the last answer")
      ->excludes(previous);
}

std::optional<std::string> previousResponseID(const ConversationOptions& options) {
  if (options.previous) return options.previous;
  if (!options.continueLast) return std::nullopt;
  if (auto last = lastResponseID()) return last;
  throw UsageError("--continue: there is no last answer to continue (none kept in " +
                   conversationStatePath().value_or("$XDG_STATE_HOME/velmora").string() + ")");
}

}  // namespace velmora::cli
