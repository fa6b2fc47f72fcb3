// velmora prompt: the model's whole answer to a prompt (PromptCommand, commands.hpp).
#include "prompt_tool_command.hpp"

#include <iostream>

#include "commands.hpp"
#include "conversation_state.hpp"
#include "error_report.hpp"
#include "function_prompt.hpp"
#include "options.hpp"
#include "terminal_output.hpp"

namespace velmora::cli {
namespace {

class Prompt final : public DeclaredCommand {
 public:
  explicit Prompt(CLI::App& command) {
    addPromptArguments(command, source_, promptHelp);
    addInstructionsOptions(command, instructions_);
    addImagesOption(command, prompt_.imageFiles);
    addModelOption(command, prompt_.model);
    auto* json = command.add_flag("--json", prompt_.json,
                                  "print the answer, model, response id, status and usage as JSON");
    addConversationOptions(command, conversation_);
    command.add_flag("-u,--usage", prompt_.usage, "print the answer's token counts on stderr after it");
    command.add_flag("--raw", raw_, "print the answer's text unchanged, also on a terminal (no Markdown rendering)")
        ->excludes(json);
    command.add_option("--function", functions_.functionFiles,
                       "a function the model may call: a JSON file with name, description and parameters "
                       "(repeatable); without --run its calls are printed as JSON lines")
        ->check(CLI::ExistingFile);
    command.add_option("--run", functions_.runs,
                       "NAME=COMMAND: run the calls of function NAME with COMMAND (no shell; the arguments "
                       "JSON on its stdin, its stdout the output) until the model answers (repeatable)");
    command.add_option("--max-turns", functions_.maxTurns, "with --run: at most this many replies (default 8)")
        ->check(CLI::PositiveNumber);
  }

  void run(const GlobalOptions& global) override {
    checkBaseURLVariable(global);
    prompt_.instructions = instructionsInEffect(instructions_, global).value_or("");
    prompt_.text = readPrompt(source_);
    prompt_.previousResponseID = previousResponseID(conversation_);
    const auto style = answerStyle(raw_ || prompt_.json);
    prompt_.markdown = style.markdown;
    prompt_.color = style.color;
    if (functions_.functionFiles.empty() && functions_.runs.empty()) {
      cli::run(prompt_, modelProvider(global, prompt_.model), std::cout, std::cerr);
    } else {
      cli::run(prompt_, functions_, modelProvider(global, prompt_.model), std::cout, std::cerr);
    }
  }

 private:
  PromptSource source_;
  InstructionsSource instructions_;
  PromptCommand prompt_;
  ConversationOptions conversation_;
  bool raw_ = false;
  FunctionPrompt functions_;
};

}  // namespace

const ToolCommand promptToolCommand{
    "prompt", "print the model's answer to TEXT (rendered as Markdown on a terminal)", declare<Prompt>};

}  // namespace velmora::cli
