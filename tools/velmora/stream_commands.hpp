#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <velmora/llm/model_provider.hpp>

#include "commands.hpp"
#include "interrupt.hpp"
#include "stored_prompt.hpp"
#include "terminal_output.hpp"

// The streamed commands, each one call of the provider facade (velmora/llm/llm.hpp) on the provider
// chosen. They print what arrives the moment it arrives, flushed; Ctrl-C cancels the request (with an
// `interrupt`), after which the line that was being printed is ended and Interrupted is thrown.
// Errors are the library's, as for the other commands; one that ends a stream comes after the
// pieces before it, and the line they began is ended first.
namespace velmora::cli {

// A text answer, printed as it comes (`style`: rendered one Markdown block at a time on a terminal),
// then a line break. From OpenAI it is asked for as LLM::stream asks, continuing the conversation of
// `previousResponseID` when given; the answer's id is kept as the last one (conversation_state.hpp),
// `usage` prints its token counts on `err` after it and `showResponseID` its id. With
// `storedPrompt`, the answer of that template instead (the images are its only input; `text` and
// `instructions` take no part). With `listKey`, prints instead each completed item of that JSON list
// of the answer, as one line of JSON, as soon as the list parser delivers it (for a template that
// answers JSON). These two, and the offline placeholder, are LLM::stream's text, which carries no id.
struct StreamCommand {
  std::string text;
  std::string instructions;
  std::vector<std::string> imageFiles;
  std::optional<StoredPrompt> storedPrompt;
  std::optional<std::string> listKey;
  std::optional<std::string> previousResponseID;
  bool usage = false;
  bool showResponseID = false;
  AnswerStyle style;
};
void run(const StreamCommand& command, const LLM::ModelProvider& provider, std::ostream& out, std::ostream& err,
         StreamInterrupt* interrupt);

// The text answer of OpenAI as `run` prints it (the template and the list take no part); returns the
// answer's response id.
std::string runTextAnswer(const StreamCommand& command, const LLM::OpenAI& openAI, std::ostream& out,
                          std::ostream& err, StreamInterrupt* interrupt);

// structured --stream: the raw JSON text of the structured answer (LLM::stream<T, U> with the schema
// document as T) as it arrives, then a line break; with `listKey` each completed item of that list.
// `command.json` is not used.
void runStreamed(const StructuredCommand& command, const std::optional<std::string>& listKey,
                 const LLM::ModelProvider& provider, std::ostream& out, std::ostream& err,
                 StreamInterrupt* interrupt);

// What image --stream adds to ImageCommand.
struct ImageStreamOptions {
  std::optional<std::int64_t> partialImages;
  std::vector<std::string> imageFiles;
  std::optional<StoredPrompt> storedPrompt;  // replaces the prompt text
};

// image --stream: LLM::streamImageGeneration. Writes each partial image as it arrives to FILE-1.png,
// FILE-2.png, ... (the number before the extension of `outFile`), saying so on `out`, and once the
// stream has ended the last one to `outFile`; on a terminal, `err` shows the progress (partial images
// received, bytes, elapsed time). An interrupted or failed stream leaves `outFile` as it was.
void runStreamed(const ImageCommand& command, const ImageStreamOptions& options, const LLM::ModelProvider& provider,
                 std::ostream& out, std::ostream& err, StreamInterrupt* interrupt);

}  // namespace velmora::cli
