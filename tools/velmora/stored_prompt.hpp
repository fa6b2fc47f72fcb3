#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace velmora::cli {

// A prompt template stored on the server: --template ID --version V --var NAME=VALUE ...
struct StoredPrompt {
  std::string id;
  std::string version;
  std::map<std::string, std::string> variables;
};

// The options as given, before storedPrompt() checks them as a whole.
struct StoredPromptOptions {
  std::optional<std::string> id;
  std::optional<std::string> version;
  std::vector<std::string> variables;  // NAME=VALUE
};

// --template ID (in place of the prompt: it excludes TEXT and --file), --version V (required with it)
// and --var NAME=VALUE (repeatable; needs --template).
void addStoredPromptOptions(CLI::App& command, StoredPromptOptions& options);

// The template of the options, or no value without --template; UsageError for a variable given twice.
std::optional<StoredPrompt> storedPrompt(const StoredPromptOptions& options);

}  // namespace velmora::cli
