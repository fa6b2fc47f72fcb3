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

}  // namespace velmora::cli
