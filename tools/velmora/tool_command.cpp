/*
 * Declares options that several commands share and, once parsing is over, turns them into
 * instructions and a provider. Values are sought on the command line first and in the
 * configuration file second, with the library's default model as the last resort.
 * checkBaseURLVariable stands apart, refusing a bad environment address before a request is made.
 */
#include "tool_command.hpp"

#include <cstdlib>
#include <iostream>
#include <utility>

#include <velmora/llm/gemini.hpp>

#include "credentials.hpp"
#include "error_report.hpp"
#include "options.hpp"

namespace velmora::cli {

CLI::Option* addModelOption(CLI::App& command, std::optional<LLM::OpenAI::ModelName>& model,
                            const std::string& description) {
  // The callback runs during parsing and writes through the captured reference, so model must live
  // until then. Throwing ValidationError makes an empty name a parsing error, like a failed check.
  auto* option = command.add_option_function<std::string>(
      "--model",
      [&model](const std::string& name) {
        if (name.empty()) throw CLI::ValidationError("--model", "the model name is empty");
        model = LLM::OpenAI::ModelName(name);
      },
      description + ": " + validNames<LLM::OpenAI::Model>() + ", or any other model of the server by its name");
  option->type_name("NAME");
  return option;
}

CLI::Option* addImagesOption(CLI::App& command, std::vector<std::string>& files, const std::string& description) {
  return command.add_option("--image", files, description)->type_name("FILE")->check(imageFile());
}

void addInstructionsOptions(CLI::App& command, InstructionsSource& source) {
  auto* text = command.add_option("--instructions", source.text, "system instructions (default: the configuration "
                                                                 "file's instructions)")
                   ->check(utf8Text());
  command.add_option("--instructions-file", source.file, "read the system instructions from this file")
      ->type_name("PATH")
      ->check(CLI::ExistingFile)
      ->excludes(text);
}

std::optional<std::string> instructionsInEffect(const InstructionsSource& source, const GlobalOptions& global) {
  // Presence decides, not content: an empty string returned here would still win over the
  // configured one.
  if (auto given = readInstructions(source)) return given;
  if (const auto* configured = global.config.find("instructions")) return configured->value;
  return std::nullopt;
}

void checkBaseURLVariable(const GlobalOptions& global) {
  if (global.baseURL) return;
  const char* value = std::getenv("OPENAI_BASE_URL");
  // An empty variable counts as unset.
  if (!value || !*value) return;
  if (const auto problem = baseURLProblem(value); !problem.empty()) {
    throw UsageError("OPENAI_BASE_URL: " + problem);
  }
}

LLM::ModelProvider modelProvider(const GlobalOptions& global, std::optional<LLM::OpenAI::ModelName> model) {
  if (global.provider == "gemini") {
    std::cerr << "velmora: note: --provider gemini is the offline placeholder, not Gemini: it sends nothing and "
                 "answers every prompt \"Hello World\"\n";
    return LLM::ModelProvider::gemini(LLM::Gemini{});
  }
  // Reached only for OpenAI. The configured name fills in only when --model gave none; if both are
  // missing, the empty optional is passed on.
  if (const auto* configured = global.config.find("model"); !model && configured) {
    model = LLM::OpenAI::ModelName(configured->value);
  }
  return LLM::ModelProvider::openAI(LLM::OpenAI(std::move(model), makeAuthorizationProvider(global)));
}

}  // namespace velmora::cli
