// velmora stream: the model's answer printed as it is written (StreamCommand, stream_commands.hpp).
#include "stream_tool_command.hpp"

#include <iostream>

#include "conversation_state.hpp"
#include "options.hpp"
#include "stream_commands.hpp"
#include "terminal_output.hpp"

namespace velmora::cli {
namespace {

// The constructor binds each option to a field of this object, parsing fills the fields, and run()
// completes stream_ from them and hands it to cli::run. The options keep references to the fields,
// so the object must stay in place until parsing is done; declare() holds it on the heap.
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
    // A template's answer is read as its text alone, which carries no response id.
    addConversationOptions(command, conversation_);
    // get_option throws for a name not yet declared, so the template and conversation options must
    // both be in place before this loop.
    for (const char* name : {"--continue", "--previous"}) command.get_option(name)->excludes("--template");
    command.add_flag("-u,--usage", stream_.usage, "print the answer's token counts on stderr after it")
        ->excludes("--template");
    command.add_flag("--raw", raw_, "print the answer's text unchanged, also on a terminal (no Markdown rendering)");
  }

  void run(const GlobalOptions& global) override {
    checkBaseURLVariable(global);
    // StreamCommand holds a plain string, so having no instructions at all becomes an empty one.
    stream_.instructions = instructionsInEffect(instructions_, global).value_or("");
    stream_.storedPrompt = storedPrompt(template_);
    // A template takes no prompt text, so the prompt source is then left unread; storedPrompt has
    // to be set before this test and before the style is chosen below.
    if (!stream_.storedPrompt) stream_.text = readPrompt(source_);
    stream_.previousResponseID = previousResponseID(conversation_);
    stream_.showResponseID = global.verbose;
    stream_.style = answerStyle(raw_ || stream_.storedPrompt.has_value());  // a template may answer JSON
    StreamInterrupt interrupt;  // before the library starts a thread: they all leave Ctrl-C to it
    cli::run(stream_, modelProvider(global, model_), std::cout, std::cerr, &interrupt);
  }

 private:
  PromptSource source_;
  InstructionsSource instructions_;
  StreamCommand stream_;
  // Stays empty without --model, which lets modelProvider take the configured model or the
  // library's default.
  std::optional<LLM::OpenAI::ModelName> model_;
  StoredPromptOptions template_;
  ConversationOptions conversation_;
  bool raw_ = false;
};

}  // namespace

const ToolCommand streamToolCommand{
    "stream",
    "print the model's answer to TEXT while it is written, each piece the moment it arrives (on a terminal "
    "rendered as Markdown, each block once it is whole); Ctrl-C cancels the request (exit status 130)", declare<Stream>};

}  // namespace velmora::cli
