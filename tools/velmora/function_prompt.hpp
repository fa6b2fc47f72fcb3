#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <velmora/llm/model_provider.hpp>

#include "commands.hpp"

namespace velmora::cli {

// velmora prompt --function FILE.json ... [--run NAME=COMMAND ...]: the functions of the files (each
// an object with "name", "description" and "parameters", a JSON Schema checked as --schema is, and
// optionally "strict", default true) offered to the model. Without --run, one request, whose calls are
// printed as JSON lines ({"call_id", "name", "arguments"}) and whose text, if any, after them. With
// --run, every function needs one: the conversation runs to its answer through LLM::runFunctions, at
// most `maxTurns` replies, each call's arguments JSON on the command's standard input and its standard
// output the call's output. The command's previous response (--continue, --previous) is continued by
// the one request, or by the loop's first turn. UsageError for a command that is no executable file,
// a --run without its function or a function without its --run, and the offline placeholder.
struct FunctionPrompt {
  std::vector<std::string> functionFiles;
  std::vector<std::string> runs;
  std::int64_t maxTurns = 8;
};
void run(const PromptCommand& command, const FunctionPrompt& functions, const LLM::ModelProvider& provider,
         std::ostream& out, std::ostream& err);

}  // namespace velmora::cli
