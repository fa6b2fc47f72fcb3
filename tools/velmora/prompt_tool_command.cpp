// velmora prompt: the model's answer to a prompt, whole (PromptCommand, commands.hpp) or, on a
// terminal, written as it arrives as `stream` writes it (StreamCommand, stream_commands.hpp).
#include "prompt_tool_command.hpp"

#include <unistd.h>

#include <iostream>
#include <optional>

#include "commands.hpp"
#include "conversation_state.hpp"
#include "error_report.hpp"
#include "function_prompt.hpp"
#include "options.hpp"
#include "stream_commands.hpp"
#include "terminal_output.hpp"

namespace velmora::cli {
namespace {

// Collects the options in its members while parsing; run() then fills in what depends on the
// global options, the prompt and the conversation, and hands over to one of three functions: the
// streamed answer, the whole answer, or the exchange with functions. The parser holds references
// to the members, so the object must not be moved or destroyed before parsing ends.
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
    auto* stream = command.add_flag("--stream", stream_,
                                    "write the answer as it arrives, as `stream` does (the default when standard "
                                    "output is a terminal)");
    command.add_flag("--no-stream", noStream_, "write the whole answer at once, also on a terminal")->excludes(stream);
    // Streaming writes text as it comes and has no JSON form, so the parser refuses the pair.
    // run() relies on this when it leaves prompt_.json out of the StreamCommand.
    stream->excludes(json);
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
    // Runs after the three options are registered, since get_option throws for an unknown name.
    // Because --stream cannot meet any of them, streamed() may answer yes to stream_ without
    // looking at functions_.
    for (const char* name : {"--function", "--run", "--max-turns"}) stream->excludes(command.get_option(name));
  }

  void run(const GlobalOptions& global) override {
    checkBaseURLVariable(global);
    // No instructions from any source become an empty string here, as this field has no separate
    // state for "none".
    prompt_.instructions = instructionsInEffect(instructions_, global).value_or("");
    // Can block on standard input until it ends, and throws for an unusable prompt before the
    // conversation is looked up or a provider is made.
    prompt_.text = readPrompt(source_);
    prompt_.previousResponseID = previousResponseID(conversation_);
    prompt_.showResponseID = global.verbose;
    // --json counts as raw, so that no rendering or colour is chosen for output meant for a
    // program.
    const auto style = answerStyle(raw_ || prompt_.json);
    prompt_.markdown = style.markdown;
    prompt_.color = style.color;
    if (streamed(global)) {
      StreamInterrupt interrupt;  // before the library starts a thread: they all leave Ctrl-C to it
      // A field by field copy: an option added to PromptCommand that should also work for streamed
      // answers has to be copied here too, or it is silently lost on a terminal, where streaming
      // is the default.
      StreamCommand stream;
      stream.text = prompt_.text;
      stream.instructions = prompt_.instructions;
      stream.imageFiles = prompt_.imageFiles;
      stream.previousResponseID = prompt_.previousResponseID;
      stream.usage = prompt_.usage;
      stream.showResponseID = prompt_.showResponseID;
      stream.style = style;
      cli::run(stream, modelProvider(global, prompt_.model), std::cout, std::cerr, &interrupt);
    } else if (functions_.functionFiles.empty() && functions_.runs.empty()) {
      // Taken only when neither --function nor --run was given; one of them is enough to lead to
      // the overload below, which also gets functions_.
      cli::run(prompt_, modelProvider(global, prompt_.model), std::cout, std::cerr);
    } else {
      cli::run(prompt_, functions_, modelProvider(global, prompt_.model), std::cout, std::cerr);
    }
  }

 private:
  // An answer of OpenAI in text (not --json, no functions): with --stream, else on a terminal unless
  // --no-stream. The offline placeholder answers at once, and its stream is empty.
  bool streamed(const GlobalOptions& global) const {
    // Tested before stream_, so with another provider even an explicit --stream ends in the whole
    // answer and is not an error.
    if (global.provider != "openai") return false;
    if (stream_) return true;
    // Without a flag the destination decides: `velmora prompt hi` on a terminal streams, while
    // `velmora prompt hi > answer.txt` writes the whole answer at once. --json and the function
    // options are tested here because, unlike with --stream, the parser has not ruled them out.
    return !noStream_ && !prompt_.json && functions_.functionFiles.empty() && functions_.runs.empty() &&
           ::isatty(STDOUT_FILENO) == 1;
  }

  // The constructor registers references to these members, and run() completes prompt_ in place,
  // so one object serves one run.
  PromptSource source_;
  InstructionsSource instructions_;
  PromptCommand prompt_;
  ConversationOptions conversation_;
  bool raw_ = false;
  bool stream_ = false;
  bool noStream_ = false;
  FunctionPrompt functions_;
};

}  // namespace

const ToolCommand promptToolCommand{
    "prompt",
    "print the model's answer to TEXT; on a terminal written as it arrives and rendered as Markdown", declare<Prompt>};

}  // namespace velmora::cli
