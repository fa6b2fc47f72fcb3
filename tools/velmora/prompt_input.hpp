#pragma once

#include <optional>
#include <string>

namespace velmora::cli {

// Where the prompt of a command comes from: TEXT on the command line, "-" for standard input, or a
// file (a prompt over 128 KiB cannot be passed as one argument).
struct PromptSource {
  std::optional<std::string> text;
  std::optional<std::string> file;
};

// The prompt: TEXT as given; the whole of standard input for "-", or when TEXT and --file are both
// absent and standard input is no terminal; the whole file of --file. Line breaks at the end of what
// was read are dropped. Throws UsageError when there is no prompt, it cannot be read, it is empty or
// only white space, or it is not UTF-8.
std::string readPrompt(const PromptSource& source);

// The instructions of the command line: --instructions TEXT, or the file of --instructions-file.
struct InstructionsSource {
  std::optional<std::string> text;
  std::optional<std::string> file;
};

// TEXT as given, or the whole file without the line breaks at its end; no value when neither is given.
// UsageError for a file that cannot be read, is empty or is not UTF-8.
std::optional<std::string> readInstructions(const InstructionsSource& source);

}  // namespace velmora::cli
