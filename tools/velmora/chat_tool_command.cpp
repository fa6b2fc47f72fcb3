// velmora chat: a conversation, one streamed answer (StreamCommand, stream_commands.hpp) per line,
// each continuing from the one before.
#include "chat_tool_command.hpp"

#include <unistd.h>

#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "conversation_state.hpp"
#include "error_report.hpp"
#include "interrupt.hpp"
#include "line_editor.hpp"
#include "options.hpp"
#include "stream_commands.hpp"
#include "terminal_output.hpp"

namespace velmora::cli {
namespace {

class Chat final : public DeclaredCommand {
 public:
  explicit Chat(CLI::App& command) {
    addInstructionsOptions(command, instructions_);  // sent with every line
    addModelOption(command, model_);
    addConversationOptions(command, conversation_);
    command.add_flag("-u,--usage", turn_.usage, "print each answer's token counts on stderr after it");
    command.add_flag("--raw", raw_, "print the answers' text unchanged, also on a terminal (no Markdown rendering)");
  }

  void run(const GlobalOptions& global) override {
    checkBaseURLVariable(global);
    if (global.provider != "openai") throw UsageError("chat: the offline placeholder holds no conversation");
    turn_.instructions = instructionsInEffect(instructions_, global).value_or("");
    turn_.previousResponseID = previousResponseID(conversation_);
    turn_.showResponseID = global.verbose;
    turn_.style = answerStyle(raw_);
    const bool interactive = ::isatty(STDIN_FILENO) == 1;
    StreamInterrupt interrupt;  // before the library starts a thread: they all leave Ctrl-C to it
    const auto provider = modelProvider(global, model_);
    LineEditor lines(interactive, "> ");
    if (interactive) std::cerr << "velmora: chat: /exit or Ctrl-D ends it, Ctrl-C stops an answer\n";
    while (const auto line = lines.read()) {
      const auto first = line->find_first_not_of(" \t\r");
      if (first == std::string::npos) continue;
      const auto text = line->substr(first, line->find_last_not_of(" \t\r") - first + 1);
      if (text == "/exit") break;
      lines.remember(text);
      turn_.text = text;
      interrupt.rearm();
      try {
        turn_.previousResponseID = runTextAnswer(turn_, provider.openAI(), std::cout, std::cerr, &interrupt);
      } catch (const Interrupted& stopped) {
        if (!interactive) throw;
        // The conversation goes on from the last answer that was whole.
        std::cerr << ("velmora: " + std::string(stopped.what()) + '\n');
      } catch (...) {
        // Typing on is the way to try again; a script stops at the first failure.
        if (!interactive) throw;
        reportFailure(std::cerr, std::current_exception());
      }
      interrupt.rearm();
    }
  }

 private:
  InstructionsSource instructions_;
  StreamCommand turn_;
  std::optional<LLM::OpenAI::ModelName> model_;
  ConversationOptions conversation_;
  bool raw_ = false;
};

}  // namespace

const ToolCommand chatToolCommand{
    "chat",
    "a conversation: each line typed is answered as `stream` answers and continues from the answer before; "
    "/exit or Ctrl-D ends it, Ctrl-C stops the answer being written. Without a terminal it reads the lines "
    "of standard input",
    declare<Chat>};

}  // namespace velmora::cli
