// velmora image: an image generated into a file, whole or streamed with its partial images
// (ImageCommand, commands.hpp; its stream in stream_commands.hpp).
#include "image_tool_command.hpp"

#include <unistd.h>

#include <iostream>

#include "commands.hpp"
#include "error_report.hpp"
#include "options.hpp"
#include "stream_commands.hpp"

namespace velmora::cli {
namespace {

// Options are gathered into the members while the command line is parsed, and run then takes one
// of two paths: a plain request whose image is written whole, or a streamed one that can be
// interrupted.
class Image final : public DeclaredCommand {
 public:
  // add_option and add_flag keep references to the members they fill, so this object must stay in
  // place until parsing is over.
  explicit Image(CLI::App& command) {
    addPromptArguments(command, source_,
                       "what the image shows (with no TEXT and no --file: standard input, unless it is a terminal)");
    command.add_option("--out", image_.outFile, "file to write the image to, - for standard output")
        ->required()
        ->check(newFilePath());
    addImageSizeOption(command, "--size", image_.size,
                       "square, portrait, landscape, auto (default), 1024x1024, 1024x1536 or 1536x1024 (the sizes "
                       "the API takes)");
    addRawValueOption<LLM::OpenAI::Generations::Request::Quality>(command, "--quality", image_.quality,
                                                                  "quality (default auto)");
    command.add_flag("--transparent", image_.transparentBackground, "ask for a transparent background");
    auto* stream = command.add_flag(
        "--stream", stream_,
        "draw it with the image generation tool of a streamed answer (text model gpt-4.1 unless --model says): "
        "each partial image is written the moment it arrives, to FILE-1.png, FILE-2.png ..., the last one also to "
        "FILE; a terminal shows the progress; Ctrl-C cancels the request (exit status 130)");
    // The link to --stream makes this option a parse error without it, so run need not check for
    // that combination. The options linked below work the same way.
    command
        .add_option("--partial-images", streamOptions_.partialImages,
                    "with --stream: how many partial images to ask for, 1 to 3 (default: the server's)")
        ->type_name("N")
        ->check(CLI::Range(1, 3))
        ->needs(stream);
    addImagesOption(command, streamOptions_.imageFiles, "with --stream: an image to send along (repeatable)")
        ->needs(stream);
    addModelOption(command, model_, "with --stream: the text model (default gpt-4.1)")->needs(stream);
    addStoredPromptOptions(command, template_);
    // get_option throws for an unknown name, so this has to follow the call that registers
    // --template.
    command.get_option("--template")->needs(stream);
  }

  void run(const GlobalOptions& global) override {
    checkBaseURLVariable(global);
    // Checked before the prompt is read, so a refused destination does not first wait for standard
    // input.
    if (image_.outFile == "-" && (stream_ || ::isatty(STDOUT_FILENO))) {
      throw UsageError(stream_ ? "--out -: --stream writes files; give --out FILE"
                               : "--out -: standard output is a terminal; redirect it to a file or a program");
    }
    streamOptions_.storedPrompt = storedPrompt(template_);
    // A stored prompt takes the place of the text, and standard input is then left unread.
    if (!streamOptions_.storedPrompt) image_.text = readPrompt(source_);
    if (!stream_) {
      // Qualified because a plain run would find this class's own member, which hides the free
      // functions.
      cli::run(image_, modelProvider(global, std::nullopt), std::cout, std::cerr);
      return;
    }
    // Made only on the streamed path, so a plain request leaves the handling of Ctrl-C as it was.
    // As a local it also outlives the runStreamed call that uses its address.
    StreamInterrupt interrupt;  // before the library starts a thread: they all leave Ctrl-C to it
    // Not every text model can call the image tool: the configuration file's model is not the default here.
    const LLM::OpenAI::ModelName textModel = model_.value_or(LLM::OpenAI::Model::gpt41);
    runStreamed(image_, streamOptions_, modelProvider(global, textModel), std::cout, std::cerr, &interrupt);
  }

 private:
  PromptSource source_;
  ImageCommand image_;
  bool stream_ = false;
  ImageStreamOptions streamOptions_;
  // Empty unless --model was given, which lets run apply its own default.
  std::optional<LLM::OpenAI::ModelName> model_;
  StoredPromptOptions template_;
};

}  // namespace

// Joins the command's name and help text to the class above, which stays private to this file.
const ToolCommand imageToolCommand{
    "image", "generate an image of TEXT (gpt-image-1) into a file", declare<Image>};

}  // namespace velmora::cli
