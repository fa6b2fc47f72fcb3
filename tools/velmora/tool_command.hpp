#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <velmora/llm/model_provider.hpp>
#include <velmora/openai/model.hpp>

#include "config_file.hpp"
#include "prompt_input.hpp"

// The shape of the tool's commands: main lists them in one table, adds each as a subcommand, parses
// the command line and runs the one given.
namespace velmora::cli {

// The options of the tool as a whole, given before or after the command, and the configuration file's
// settings (of --profile), which the command line and the environment override (settings.hpp).
struct GlobalOptions {
  std::optional<std::string> baseURL;
  std::optional<double> timeoutSeconds;  // --timeout: the inactivity timeout of every call
  std::optional<int> retries;            // --retries: of a refused or failed call, a stream before its first event
  std::string provider = "openai";
  bool verbose = false;
  std::optional<std::string> profile;
  ConfigFile config;
};

// A command whose options and arguments are declared on its subcommand: it holds what the command line
// fills in, and runs once the line has been parsed. It prints on standard output and standard error
// and throws UsageError for a command line that is wrong as a whole, Interrupted after Ctrl-C, and
// the library's errors unchanged.
class DeclaredCommand {
 public:
  virtual ~DeclaredCommand() = default;
  virtual void run(const GlobalOptions& global) = 0;
};

// One command of the tool: its name and help line, and `declare`, which adds its options and
// arguments to `command` (the subcommand named `name`) and returns what runs it.
struct ToolCommand {
  const char* name;
  const char* help;
  std::unique_ptr<DeclaredCommand> (*declare)(CLI::App& command);
};

// The `declare` of a command that is a DeclaredCommand C made from its subcommand.
template <typename C>
std::unique_ptr<DeclaredCommand> declare(CLI::App& command) {
  return std::make_unique<C>(command);
}

// What TEXT and --file say in the commands that take a prompt.
inline constexpr const char* promptHelp =
    "the prompt (with no TEXT and no --file: standard input, unless it is a terminal)";

// --model NAME into `model`: any model the server offers, by its name; the help lists the library's
// own. An empty name is a usage error.
CLI::Option* addModelOption(CLI::App& command, std::optional<LLM::OpenAI::ModelName>& model,
                            const std::string& description = "model (default gpt-4.1-nano)");

// --image FILE (repeatable) into `files`, each checked as imageFile() does.
CLI::Option* addImagesOption(CLI::App& command, std::vector<std::string>& files,
                             const std::string& description = "an image to send along (repeatable)");

// --instructions TEXT and --instructions-file PATH, one of them at most, into `source`.
void addInstructionsOptions(CLI::App& command, InstructionsSource& source);

// The instructions of a command: those of the command line (readInstructions), else the configuration
// file's, else none.
std::optional<std::string> instructionsInEffect(const InstructionsSource& source, const GlobalOptions& global);

// OPENAI_BASE_URL is checked like --base-url (unless that is given), so that a mistyped one names the
// variable and sends nothing. UsageError.
void checkBaseURLVariable(const GlobalOptions& global);

// The provider of --provider: OpenAI with `model` (when none is given, the configuration file's, else
// the library's default) and the key of makeAuthorizationProvider, or the offline placeholder, which
// needs no key.
LLM::ModelProvider modelProvider(const GlobalOptions& global, std::optional<LLM::OpenAI::ModelName> model);

}  // namespace velmora::cli
