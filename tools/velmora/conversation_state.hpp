#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

// The id of the last answer, so that `--continue` can carry a conversation on: kept per user in
// $XDG_STATE_HOME/velmora/last-response (~/.local/state/velmora/last-response), private to the user.
// Only the id is kept, never a key or a text.
namespace velmora::cli {

// The tool's file `name` there ($XDG_STATE_HOME/velmora/NAME), or nothing without a home.
std::optional<std::filesystem::path> stateFilePath(const std::string& name);
// Makes the folder of such a file, private to the user; false when it cannot be made.
bool makeStateFolder(const std::filesystem::path& file);

std::optional<std::filesystem::path> conversationStatePath();

// The id kept there, or nothing when none is (a file that holds no id counts as none).
std::optional<std::string> lastResponseID();

// Keeps `responseID` as the last one, replacing the file in one step. A failure to write is said on
// stderr and otherwise ignored: the answer has been printed already.
void rememberResponseID(const std::string& responseID);

// -c/--continue and --previous ID of the commands that can carry a conversation on.
struct ConversationOptions {
  bool continueLast = false;
  std::optional<std::string> previous;
};
void addConversationOptions(CLI::App& command, ConversationOptions& options);

// The response the request continues: --previous, else with --continue the last one kept (UsageError
// when none is), else none.
std::optional<std::string> previousResponseID(const ConversationOptions& options);

}  // namespace velmora::cli
