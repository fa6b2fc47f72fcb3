// velmora: the library's command-line host. This file parses the command line and runs the command
// given; each command is a unit of its own (*_tool_command.cpp: its options, help and run), and each
// call of the library is in commands.cpp, stream_commands.cpp and answer_stream.cpp. Exit status: 0
// done, 1 the operation failed (the error on stderr), 2 the command line is wrong, 130 Ctrl-C
// cancelled a stream.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "chat_tool_command.hpp"
#include "config_file.hpp"
#include "config_tool_command.hpp"
#include "error_report.hpp"
#include "image_tool_command.hpp"
#include "interrupt.hpp"
#include "key_tool_command.hpp"
#include "log_output.hpp"
#include "models_tool_command.hpp"
#include "moderate_tool_command.hpp"
#include "options.hpp"
#include "prompt_tool_command.hpp"
#include "settings.hpp"
#include "stream_tool_command.hpp"
#include "structured_tool_command.hpp"
#include "tool_command.hpp"

namespace {

using namespace velmora::cli;

// The statuses that scripts see: main returns one of these, 0, or what CLI11 returns after
// printing help or the version.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// The shell convention of 128 plus the signal number: SIGINT is 2, hence 130.
constexpr int kInterrupted = 130;  // as for a program that SIGINT ends

// The commands, in the order that --help lists them.
const ToolCommand* const kCommands[] = {&promptToolCommand,     &streamToolCommand, &chatToolCommand,
                                        &structuredToolCommand, &imageToolCommand,  &moderateToolCommand,
                                        &modelsToolCommand,     &keyToolCommand,    &configToolCommand};

// Prints the message with a hint and hands back the status, so a caller can return the result
// directly. Wrong command lines and a UsageError thrown later both end here and so look alike to
// the user.
int usageFailure(const char* message) {
  std::cerr << "velmora: " << message << "\nRun with --help for more information.\n";
  return kUsage;
}

}  // namespace

// Declares every option and command first, parses once, then fills in the settings and runs the
// chosen command. Failures arrive as exceptions, and the handlers at the end turn them into exit
// statuses.
int main(int argc, char** argv) {
  CLI::App app(
      "Asks OpenAI models for text, JSON conforming to a schema and images, and moderates content.\n"
      "The API key comes from OPENAI_API_KEY, else from the configuration file's key_command,\n"
      "else from the Secret Service (see `velmora key`);\n"
      "OPENAI_ORG_ID and OPENAI_PROJECT_ID, when set, choose the organization and project.\n"
      "Defaults come from $XDG_CONFIG_HOME/velmora/config.toml (~/.config/velmora/config.toml):\n"
      "options win over the environment, the environment over the file (see `velmora config`).",
      "velmora");
  // Exactly one command must be given: with none, parse() throws and the status is 2.
  app.require_subcommand(1);
  app.fallthrough();  // global options may also follow the command
  // The two strings are joined at compile time, so VELMORA_TOOL_VERSION has to be a string
  // literal.
  app.set_version_flag("--version", "velmora " VELMORA_TOOL_VERSION);
  app.footer(
      "Exit status: 0 done; 1 the operation failed (stderr names the error); 2 the command line, the environment "
      "or the configuration file is wrong; 130 Ctrl-C cancelled a stream.");

  // CLI11 keeps references to these members and writes to them during parse(), so the object must
  // outlive `app`'s use of it.
  GlobalOptions global;
  app.add_option("--base-url", global.baseURL,
                 "OpenAI API base address, http or https, with or without /v1 (default: OPENAI_BASE_URL, else "
                 "base_url of the configuration file, else https://api.openai.com)")
      ->check(baseURL());
  // The check runs while parsing, so a name outside the two ends with status 2 before a command
  // has started.
  app.add_option("--provider", global.provider,
                 "openai (default), or gemini: not Gemini but the offline placeholder, which sends nothing, answers "
                 "every prompt \"Hello World\", every stream with nothing, and draws no images (prompt, stream, "
                 "structured and image; a note on stderr says so)")
      ->type_name("NAME")
      ->check(CLI::IsMember({"openai", "gemini"}));
  app.add_option("--timeout", global.timeoutSeconds,
                 "end a call after this many seconds without a byte from the server (default: timeout of the "
                 "configuration file, else 120; 60 for image and moderate)")
      ->type_name("SECONDS")
      ->check(CLI::PositiveNumber);
  // Both ends of the range are allowed: 0 and 10 pass, 11 is a usage error.
  app.add_option("--retries", global.retries,
                 "send a call again up to N times after a lost connection or a status 408, 409, 429 or 5xx, "
                 "waiting as the server says or longer each time, a stream only before its first event (default: "
                 "retries of the configuration file, else 2; 0: never)")
      ->type_name("N")
      ->check(CLI::Range(0, 10));
  app.add_option("--profile", global.profile,
                 "use the settings of [profiles.NAME] of the configuration file over its top level (see `velmora "
                 "config`)")
      ->type_name("NAME");
  app.add_flag("-v,--verbose", global.verbose,
               "show the library's log on stderr: each request's method, URL, status, duration and sizes");

  // Each declared command holds the variables its own options are bound to, so it must live
  // through parse() and run(). The unique_ptr keeps its address fixed while the vector grows.
  std::vector<std::pair<CLI::App*, std::unique_ptr<DeclaredCommand>>> commands;
  for (const ToolCommand* command : kCommands) {
    CLI::App* subcommand = app.add_subcommand(command->name, command->help);
    commands.emplace_back(subcommand, command->declare(*subcommand));
  }

  try {
    // CLI11 reports help and version requests by throwing too, with the exit code Success, which
    // is why the handler tells them apart from real errors.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
    return usageFailure(error.what());
  }

  try {
    // The order matters: the log's sink is in place before anything that may log, and the settings
    // are applied only once the file's profile has been read into `global`.
    showLibraryLog(global.verbose);
    global.config = readConfigFile(configFilePath(), global.profile);
    applySettings(global);
    for (const auto& [subcommand, command] : commands) {
      // An App converts to true when it was named on the command line, so the loop runs just the
      // one command that was parsed.
      if (*subcommand) command->run(global);
    }
    // Output may still sit in the buffer, and a full disk shows only when it is written. Without
    // this flush such a loss would end with status 0.
    if (!(std::cout << std::flush)) {
      std::cerr << "velmora: cannot write to standard output\n";
      return kFailed;
    }
    return 0;
  } catch (const UsageError& error) {
    return usageFailure(error.what());
  } catch (const QuietFailure&) {
    // Nothing is printed here; only the status tells of this failure.
    return kFailed;
  } catch (const Interrupted& interrupted) {
    // Sends out the part of the answer already received before the message about the cancellation.
    std::cout << std::flush;
    // One write, so that the library's log line of the cancelled request cannot land inside it.
    std::cerr << ("velmora: " + std::string(interrupted.what()) + '\n');
    return kInterrupted;
  } catch (...) {
    // Last handler: an exception leaving main would end the process through std::terminate instead
    // of with status 1.
    reportFailure(std::cerr, std::current_exception());
    return kFailed;
  }
}
