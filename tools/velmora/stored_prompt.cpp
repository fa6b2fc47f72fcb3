/*
 * Declares the options for a stored template and turns what they collected into one StoredPrompt.
 * The parser checks the form of the values and which options go together; storedPrompt() runs
 * after it, splits the variables and finds repeated names.
 */
#include "stored_prompt.hpp"

#include "error_report.hpp"
#include "options.hpp"

namespace velmora::cli {

void addStoredPromptOptions(CLI::App& command, StoredPromptOptions& options) {
  auto* id = command.add_option("--template", options.id, "the id of a prompt template stored on the server, "
                                                          "answered in place of a prompt")
                 ->type_name("ID")
                 ->check(utf8Text());
  // The options are looked up by the names addPromptArguments() gives them, so that must have run
  // on this command first; a name not found is skipped without an exclusion.
  for (const char* prompt : {"text", "--file"}) {
    if (auto* option = command.get_option_no_throw(prompt)) id->excludes(option);
  }
  auto* version = command.add_option("--version", options.version, "the template's version")
                      ->type_name("V")
                      ->check(utf8Text());
  id->needs(version);
  version->needs(id);
  command
      .add_option("--var", options.variables, "a variable of the template (repeatable)")
      ->type_name("NAME=VALUE")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            const auto equals = text.find('=');
            if (equals == std::string::npos || equals == 0) return "\"" + text + "\" is not NAME=VALUE";
            return {};
          },
          ""))
      ->check(utf8Text())
      ->needs(id);
}

std::optional<StoredPrompt> storedPrompt(const StoredPromptOptions& options) {
  if (!options.id) return std::nullopt;
  StoredPrompt prompt{*options.id, options.version.value_or(""), {}};
  for (const auto& variable : options.variables) {
    // Only the first = splits: "a=b=c" gives "a" the value "b=c", and "a=" an empty one. The check
    // on --var ensures that there is one.
    const auto equals = variable.find('=');
    const auto name = variable.substr(0, equals);
    if (!prompt.variables.emplace(name, variable.substr(equals + 1)).second) {
      throw UsageError("--var: the variable " + name + " is given twice");
    }
  }
  return prompt;
}

}  // namespace velmora::cli
