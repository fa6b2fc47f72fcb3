#pragma once

#include <string>
#include <vector>

// The programs that --run names: run directly, never through a shell, so that nothing in a command
// line or in the model's arguments can run anything else.
namespace velmora::cli {

// The words of COMMAND (split at spaces; no quoting, no expansion), its program resolved: a name
// without '/' is looked up in PATH. UsageError, naming `what`, when the program is no executable file.
std::vector<std::string> executableCommand(const std::string& command, const std::string& what);

// Runs the program with `input` on its standard input and its standard error the tool's, and answers
// what it wrote on its standard output. std::runtime_error when it cannot be started or ends with a
// status other than 0.
std::string runCommand(const std::vector<std::string>& command, const std::string& input);

}  // namespace velmora::cli
