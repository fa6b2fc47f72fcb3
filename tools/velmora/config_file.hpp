#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The tool's configuration file, $XDG_CONFIG_HOME/velmora/config.toml (~/.config/velmora/config.toml):
//
//   model = "gpt-4.1-mini"
//   timeout = 600
//   [profiles.local]
//   base_url = "http://127.0.0.1:8080"
//   wire = "public"
//
// The keys are model, instructions, base_url, wire, timeout, retries and key_command, at the top level
// and in the [profiles.NAME] tables; a profile's keys replace the top level's. Command-line options win over the environment, and the
// environment over the file (settings.hpp).
namespace velmora::cli {

// A number as the shortest text that reads back as the same number ("600", "1.5").
std::string numberText(double number);

// One setting in effect and where it came from ("--model", "OPENAI_BASE_URL",
// "/home/a/.config/velmora/config.toml:3").
struct Setting {
  std::string value;
  std::string source;
};

struct ConfigFile {
  std::filesystem::path path;
  bool exists = false;
  std::map<std::string, Setting, std::less<>> settings;  // by key; numbers written as text

  const Setting* find(std::string_view key) const;
};

// The file's path: under XDG_CONFIG_HOME, else under HOME/.config; nothing when neither is set.
std::optional<std::filesystem::path> configFilePath();

// The file's settings with those of `profile` over them. A missing file holds none (but a named profile
// must exist); a file that is no TOML, an unknown key or a value of the wrong type is a UsageError
// naming the file and the line.
ConfigFile readConfigFile(const std::optional<std::filesystem::path>& path, const std::optional<std::string>& profile);

}  // namespace velmora::cli
