// velmora config: where the configuration file is, and each setting in effect with where it came from
// (settings.hpp), and where the key comes from (credentials.hpp). Never a key: key_command is the
// command, not what it prints.
#include "config_tool_command.hpp"

#include <algorithm>
#include <iostream>
#include <string>

#include "credentials.hpp"
#include "settings.hpp"

namespace velmora::cli {
namespace {

// A value on one line: the line breaks of a long instructions text shown as \n.
std::string oneLine(const std::string& value) {
  std::string line;
  for (const char c : value) line += c == '\n' ? std::string("\\n") : std::string(1, c);
  return line;
}

class Config final : public DeclaredCommand {
 public:
  explicit Config(CLI::App&) {}

  void run(const GlobalOptions& global) override {
    const auto& file = global.config;
    if (file.path.empty()) {
      std::cout << "configuration file: none (neither XDG_CONFIG_HOME nor HOME is set)\n";
    } else {
      std::cout << "configuration file: " << file.path.string() << (file.exists ? "" : " (there is none)") << '\n';
    }
    if (global.profile) std::cout << "profile: " << *global.profile << '\n';
    auto settings = settingsInEffect(global);
    // Where the key comes from, never the key.
    settings.push_back({"key", "never shown", keySource(global), SettingInEffect::Origin::builtIn});
    std::size_t keyWidth = 0, valueWidth = 0;
    for (const auto& setting : settings) {
      keyWidth = std::max(keyWidth, setting.key.size());
      valueWidth = std::max(valueWidth, oneLine(setting.value).size());
    }
    for (const auto& setting : settings) {
      const auto value = oneLine(setting.value);
      std::cout << setting.key << std::string(keyWidth - setting.key.size() + 2, ' ') << value
                << std::string(valueWidth - value.size() + 2, ' ') << '(' << setting.source << ")\n";
    }
  }
};

}  // namespace

const ToolCommand configToolCommand{
    "config", "print where the configuration file is and each setting in effect with where it came from",
    declare<Config>};

}  // namespace velmora::cli
