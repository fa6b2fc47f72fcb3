#pragma once

#include <string>

#include <CLI/CLI.hpp>
#include <velmora/rest/generations.hpp>
#include <velmora/support/raw_value.hpp>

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

// An option SIZE stored in `target`: "square", "portrait", "landscape", "auto", or a positive width in
// pixels.
CLI::Option* addImageSizeOption(CLI::App& command, const std::string& name,
                                LLM::OpenAI::Generations::Request::Size& target, const std::string& description);

// Accepts an absolute URL the transport can use (velmora::URL).
CLI::Validator absoluteURL();

// Accepts a path where a file can be made: its directory exists and it is no directory itself. Checked
// before the call, so that what the call brings back has somewhere to go.
CLI::Validator newFilePath();

}  // namespace velmora::cli
