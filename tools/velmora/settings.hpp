#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tool_command.hpp"

// The settings in effect for a run: each key of the configuration file taken from the command line,
// else from the environment, else from the file (of --profile), else its default.
namespace velmora::cli {

struct SettingInEffect {
  enum class Origin { commandLine, environment, file, builtIn };
  std::string_view key;
  std::string value;   // for a default, what it is ("https://api.openai.com", "none")
  std::string source;  // "--timeout", "OPENAI_BASE_URL", "/home/a/.config/velmora/config.toml:3", "default"
  Origin origin;
};

// Every key of the file, in the order of its comment (config_file.hpp). The model and the
// instructions have no option of the tool as a whole: a command's --model and --instructions override
// them for that command.
std::vector<SettingInEffect> settingsInEffect(const GlobalOptions& global);

// Gives the library the base address, wire format, inactivity timeout and retries in effect (what
// comes from the environment the library reads there itself), and has it read the flat form of error
// events.
void applySettings(const GlobalOptions& global);

}  // namespace velmora::cli
