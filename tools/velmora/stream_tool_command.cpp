// velmora stream: the model's answer printed as it is written (StreamCommand, stream_commands.hpp).
#include "stream_tool_command.hpp"

#include <iostream>

#include "options.hpp"
#include "stream_commands.hpp"

namespace velmora::cli {
namespace {

class Stream final : public DeclaredCommand {
 public:
  explicit Stream(CLI::App& command) {
    addPromptArguments(command, source_, promptHelp);
    addInstructionsOptions(command, instructions_);
    addImagesOption(command, stream_.imageFiles);
    addModelOption(command, model_);
    addStoredPromptOptions(command, template_);
    command
        .add_option("--list", stream_.listKey,
                    "print instead each completed object of the answer's JSON list KEY, one JSON line each, as "
                    "soon as it is complete (for a template that answers JSON)")
        ->type_name("KEY")
        ->needs(command.get_option("--template"));
  }

  void run(const GlobalOptions& global) override {
    checkBaseURLVariable(global);
    stream_.instructions = instructionsInEffect(instructions_, global).value_or("");
    stream_.storedPrompt = storedPrompt(template_);
    if (!stream_.storedPrompt) stream_.text = readPrompt(source_);
    StreamInterrupt interrupt;  // before the library starts a thread: they all leave Ctrl-C to it
    cli::run(stream_, modelProvider(global, model_), std::cout, &interrupt);
  }

 private:
  PromptSource source_;
  InstructionsSource instructions_;
  StreamCommand stream_;
  std::optional<LLM::OpenAI::ModelName> model_;
  StoredPromptOptions template_;
};

}  // namespace

const ToolCommand streamToolCommand{
    "stream",
    "print the model's answer to TEXT while it is written, each piece the moment it arrives; Ctrl-C cancels the "
    "request (exit status 130)", declare<Stream>};

}  // namespace velmora::cli
