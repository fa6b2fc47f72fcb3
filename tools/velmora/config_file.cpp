/*
 * Finds the tool's TOML file, checks it and turns it into a map from key to text value and source.
 * readConfigFile parses the file, then passes the top level and each profile through readTable,
 * which looks every key up in kRules and has valueText check its value. The top level has to be
 * read first, because the chosen profile overwrites entries in the same map. Problems are thrown
 * as UsageError, with the place in the file where one is known.
 */
#include "config_file.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <toml++/toml.h>
#include <velmora/openai/base_url.hpp>

#include "error_report.hpp"
#include "options.hpp"

namespace velmora::cli {
namespace {

// text: any string; name: a string that is not empty; url: a base address; wire: a wire format.
enum class ValueKind { text, name, url, wire, seconds, count };

// The key is a view and owns no text, which suits the string literals of the table below.
struct KeyRule {
  std::string_view key;
  ValueKind kind;
};

// The complete list of accepted keys: readTable refuses a key without a row here. A new kind also
// needs its own case in valueText.
constexpr KeyRule kRules[] = {
    {"model", ValueKind::name},  {"instructions", ValueKind::text}, {"base_url", ValueKind::url},
    {"wire", ValueKind::wire},   {"timeout", ValueKind::seconds},   {"retries", ValueKind::count},
    {"key_command", ValueKind::name},
};

// "FILE:LINE", or the file alone where the parser knows no line (a file it cannot open).
std::string where(const std::filesystem::path& path, const toml::source_region& region) {
  if (region.begin.line == 0) return path.string();
  return path.string() + ":" + std::to_string(region.begin.line);
}

// A setting's value as text, checked against its key's kind.
std::string valueText(const std::filesystem::path& path, std::string_view key, ValueKind kind,
                      const toml::node& node) {
  // Always throws; the string return type is there only so that each case can write `return
  // fail(...)`.
  const auto fail = [&](const std::string& what) -> std::string {
    throw UsageError(where(path, node.source()) + ": " + std::string(key) + " " + what);
  };
  // value_exact does not convert, so an unquoted number is no text: `model = 4` is refused.
  const auto text = node.value_exact<std::string>();
  switch (kind) {
    case ValueKind::text:
      if (text) return *text;
      return fail("must be a string");
    case ValueKind::name:
      if (text && !text->empty()) return *text;
      return fail("must be a string that is not empty");
    case ValueKind::url: {
      if (!text) return fail("must be a string");
      // baseURLProblem answers an empty string for a good address, and otherwise the words that
      // end the message.
      if (const auto problem = baseURLProblem(*text); !problem.empty()) return fail("\"" + *text + "\": " + problem);
      return *text;
    }
    case ValueKind::wire:
      if (text && fromRawValue<LLM::WireFormat>(*text)) return *text;
      return fail("must be one of " + validNames<LLM::WireFormat>());
    case ValueKind::seconds: {
      // Whole and fractional numbers both count: 600 and 600.0 end up as "600". A quoted "600" is
      // refused.
      const auto seconds = node.is_integer() || node.is_floating_point() ? node.value<double>() : std::nullopt;
      // TOML can write inf and nan, and nan would pass the comparison with 0, so finiteness is
      // checked as well.
      if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return fail("must be a number of seconds above 0");
      return numberText(*seconds);
    }
    case ValueKind::count: {
      // Only a TOML integer fits here: 3 gives "3", while 3.0 is refused.
      const auto count = node.value_exact<std::int64_t>();
      if (!count || *count < 0 || *count > 10) return fail("must be a whole number from 0 to 10");
      return std::to_string(*count);
    }
  }
  return fail("has an unknown kind");
}

// The settings of one table (the top level or a profile) into `settings`, over what is there.
void readTable(const std::filesystem::path& path, const toml::table& table, bool topLevel,
               std::map<std::string, Setting, std::less<>>& settings) {
  for (const auto& [name, node] : table) {
    const std::string_view key = name.str();
    // Only the top level may hold profiles; inside a profile the same word falls through to the
    // unknown-key error. Their contents are left to readConfigFile.
    if (topLevel && key == "profiles") {
      if (!node.is_table()) throw UsageError(where(path, node.source()) + ": profiles must be a table of tables");
      continue;
    }
    const KeyRule* rule = nullptr;
    for (const auto& candidate : kRules) {
      if (candidate.key == key) rule = &candidate;
    }
    if (!rule) throw UsageError(where(path, name.source()) + ": unknown key " + std::string(key));
    // Assignment replaces an earlier entry together with its source, so the reported line is that
    // of the value in effect.
    settings[std::string(key)] = {valueText(path, key, rule->kind, node), where(path, node.source())};
  }
}

}  // namespace

// The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
// to_chars writes no terminating zero, hence the explicit end.
std::string numberText(double number) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, number).ptr;
  return std::string(text, end);
}

// The pointer leads into the map and holds only as long as the ConfigFile and that entry do; null
// means the file does not set the key.
const Setting* ConfigFile::find(std::string_view key) const {
  const auto found = settings.find(key);
  return found == settings.end() ? nullptr : &found->second;
}

std::optional<std::filesystem::path> configFilePath() {
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and HOME is tried
  // instead.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    return std::filesystem::path(config) / "velmora" / "config.toml";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".config" / "velmora" / "config.toml";
  }
  return std::nullopt;
}

ConfigFile readConfigFile(const std::optional<std::filesystem::path>& path, const std::optional<std::string>& profile) {
  ConfigFile file;
  if (path) file.path = *path;
  std::error_code error;
  // The error_code form does not throw: a path that cannot be looked up counts as a missing file.
  file.exists = path && std::filesystem::exists(*path, error);
  if (!file.exists) {
    if (profile) throw UsageError("--profile " + *profile + ": there is no configuration file" +
                                  (path ? " (" + path->string() + ")" : std::string()));
    return file;
  }
  toml::table table;
  try {
    table = toml::parse_file(path->string());
  } catch (const toml::parse_error& parseError) {
    throw UsageError(where(*path, parseError.source()) + ": " + std::string(parseError.description()));
  }
  readTable(*path, table, true, file.settings);
  // Every profile is checked, so that a mistake shows before the day it is chosen.
  bool chosen = false;
  if (const auto* profiles = table["profiles"].as_table()) {
    for (const auto& [name, node] : *profiles) {
      const auto* settings = node.as_table();
      if (!settings) {
        throw UsageError(where(*path, node.source()) + ": profiles." + std::string(name.str()) + " must be a table");
      }
      // With timeout = 600 at the top and timeout = 30 in [profiles.local], choosing local leaves
      // "30" in file.settings. A profile not chosen is read into checkedOnly, which is thrown
      // away.
      const bool isChosen = profile && name.str() == *profile;
      std::map<std::string, Setting, std::less<>> checkedOnly;
      readTable(*path, *settings, false, isChosen ? file.settings : checkedOnly);
      chosen = chosen || isChosen;
    }
  }
  if (profile && !chosen) {
    throw UsageError("--profile " + *profile + ": " + path->string() + " has no [profiles." + *profile + "]");
  }
  return file;
}

}  // namespace velmora::cli
