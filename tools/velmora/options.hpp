#pragma once

#include <string>

#include <CLI/CLI.hpp>
#include <velmora/rest/generations.hpp>
#include <velmora/support/raw_value.hpp>

#include "prompt_input.hpp"

// Command-line values that the library knows how to name: a wrong one is a usage error that lists the
// valid ones.
namespace velmora::cli {

// The raw strings of E, comma separated, in declaration order.
template <RawValueEnum E>
std::string validNames() {
  std::string names;
  for (const E value : allCases<E>()) {
    if (!names.empty()) names += ", ";
    names += rawValue(value);
  }
  return names;
}

// An option whose value is one of E's raw strings, stored as E in `target` (an E or an optional E).
template <RawValueEnum E, typename Target>
CLI::Option* addRawValueOption(CLI::App& command, const std::string& name, Target& target,
                               const std::string& description) {
  auto* option = command.add_option_function<std::string>(
      name,
      [&target, name](const std::string& text) {
        const auto value = fromRawValue<E>(text);
        if (!value) throw CLI::ValidationError(name, "unknown value \"" + text + "\"; valid: " + validNames<E>());
        target = *value;
      },
      description + ": " + validNames<E>());
  option->type_name("NAME");
  return option;
}

// An option SIZE stored in `target`: "square", "portrait", "landscape", "auto", or the API's own
// spellings of the first three ("1024x1024", "1024x1536", "1536x1024"); anything else is refused.
CLI::Option* addImageSizeOption(CLI::App& command, const std::string& name,
                                LLM::OpenAI::Generations::Request::Size& target, const std::string& description);

// The prompt of a command: an optional positional TEXT and --file PATH, one of them at most (see
// readPrompt for what neither means).
void addPromptArguments(CLI::App& command, PromptSource& source, const std::string& description);

// Why `text` cannot be the base address (an absolute http or https URL), or an empty string when it can.
std::string baseURLProblem(const std::string& text);
// Accepts a base address (see baseURLProblem).
CLI::Validator baseURL();

// Accepts an image file the API takes: an existing file that starts as PNG, JPEG, GIF or WebP do.
// Checked before anything is sent, so that an empty or wrong file is not uploaded as an image.
CLI::Validator imageFile();

// Accepts UTF-8 text, which is all a request body can carry.
CLI::Validator utf8Text();

// Accepts a path where a file can be made: its directory exists and it is no directory itself; "-"
// stands for standard output. Checked before the call, so that what the call brings back has
// somewhere to go.
CLI::Validator newFilePath();

}  // namespace velmora::cli
