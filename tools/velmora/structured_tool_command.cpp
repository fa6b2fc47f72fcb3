// velmora structured: an answer as JSON conforming to a schema, whole or streamed (StructuredCommand,
// commands.hpp; its stream in stream_commands.hpp).
#include "structured_tool_command.hpp"

#include <iostream>
#include <optional>

#include "commands.hpp"
#include "options.hpp"
#include "stream_commands.hpp"

namespace velmora::cli {
namespace {

// One set of options serves two paths: run() prepares instructions and prompt the same way for
// both, then stream_ picks the whole answer or the streamed one. Parsing writes through references
// into the fields, so they must outlive it.
class Structured final : public DeclaredCommand {
 public:
  explicit Structured(CLI::App& command) {
    addPromptArguments(command, source_, promptHelp);
    command.add_option("--schema", structured_.schemaFile, "JSON Schema document of the answer")
        ->required()
        ->check(CLI::ExistingFile);
    command
        .add_option("--name", structured_.name, "name of the schema (default: the file's name before its first '.')")
        ->check(utf8Text());
    addInstructionsOptions(command, instructions_);
    addImagesOption(command, structured_.imageFiles);
    addModelOption(command, structured_.model);
    // Kept so that --stream can exclude it: giving both is a parsing error, so runStreamed, which
    // does not look at json, never drops the flag silently.
    auto* json = command.add_flag("--json", structured_.json,
                                  "print the answer inside an object with the model, response id, status and usage");
    auto* stream = command
                       .add_flag("--stream", stream_,
                                 "print the JSON text while it is written, each piece the moment it arrives; Ctrl-C "
                                 "cancels the request (exit status 130)")
                       ->excludes(json);
    // needs() makes the parser refuse --list items on its own and accept --stream --list items, so
    // when run() takes the whole-answer path listKey_ is empty and can be left out of the call.
    command
        .add_option("--list", listKey_,
                    "with --stream: print instead each completed object of the JSON list KEY, one JSON line each, "
                    "as soon as it is complete")
        ->type_name("KEY")
        ->needs(stream);
  }

  void run(const GlobalOptions& global) override {
    // Checked before readPrompt, so a bad address is reported before the prompt is read from
    // standard input.
    checkBaseURLVariable(global);
    structured_.instructions = instructionsInEffect(instructions_, global);
    structured_.text = readPrompt(source_);
    if (!stream_) {
      cli::run(structured_, modelProvider(global, structured_.model), std::cout, std::cerr);
      return;
    }
    StreamInterrupt interrupt;  // before the library starts a thread: they all leave Ctrl-C to it
    runStreamed(structured_, listKey_, modelProvider(global, structured_.model), std::cout, std::cerr, &interrupt);
  }

 private:
  PromptSource source_;
  InstructionsSource instructions_;
  StructuredCommand structured_;
  // Kept apart from structured_, since it chooses the function to call rather than describing the
  // request.
  bool stream_ = false;
  std::optional<std::string> listKey_;
};

}  // namespace

const ToolCommand structuredToolCommand{
    "structured",
    "print the model's answer to TEXT as JSON conforming to a schema. Sent of the schema: one \"type\" per schema "
    "with title, description and enum; items; properties, required and additionalProperties. Other keywords are "
    "dropped with a warning; a list of types (nullable), $ref, anyOf, oneOf and allOf are refused, and so is a root "
    "that is no object schema", declare<Structured>};

}  // namespace velmora::cli
