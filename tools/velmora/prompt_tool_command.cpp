// velmora prompt: the model's whole answer to a prompt (PromptCommand, commands.hpp).
#include "prompt_tool_command.hpp"

#include <iostream>

#include "commands.hpp"
#include "options.hpp"

namespace velmora::cli {
namespace {

class Prompt final : public DeclaredCommand {
 public:
  explicit Prompt(CLI::App& command) {
    addPromptArguments(command, source_, promptHelp);
    command.add_option("--instructions", prompt_.instructions, "system instructions")->check(utf8Text());
    addImagesOption(command, prompt_.imageFiles);
    addModelOption(command, prompt_.model);
    command.add_flag("--json", prompt_.json, "print the answer, model, response id, status and usage as JSON");
  }

  void run(const GlobalOptions& global) override {
    checkBaseURLVariable(global);
    prompt_.text = readPrompt(source_);
    cli::run(prompt_, modelProvider(global, prompt_.model), std::cout, std::cerr);
  }

 private:
  PromptSource source_;
  PromptCommand prompt_;
};

}  // namespace

const ToolCommand promptToolCommand{
    "prompt", "print the model's answer to TEXT", declare<Prompt>};

}  // namespace velmora::cli
