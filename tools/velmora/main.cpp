// velmora: the library's command-line host. This file is the command line; each command is one call of
// the library in commands.cpp and stream_commands.cpp. Exit status: 0 done, 1 the operation failed (the
// error on stderr), 2 the command line is wrong, 130 Ctrl-C cancelled a stream.
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>
#include <CLI/CLI.hpp>
#include <velmora/llm/gemini.hpp>
#include <velmora/llm/model_provider.hpp>
#include <velmora/openai/base_url.hpp>
#include <velmora/openai/model.hpp>
#include <velmora/support/logging.hpp>
#include <velmora/support/url.hpp>

#include "commands.hpp"
#include "credentials.hpp"
#include "error_report.hpp"
#include "interrupt.hpp"
#include "options.hpp"
#include "stored_prompt.hpp"
#include "stream_commands.hpp"

namespace {

using namespace velmora::cli;
using velmora::LLM::OpenAI;

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kInterrupted = 130;  // as for a program that SIGINT ends

struct GlobalOptions {
  std::optional<std::string> baseURL;
  std::string provider = "openai";
  bool verbose = false;
};

CLI::Option* addModelOption(CLI::App& command, std::optional<OpenAI::Model>& model,
                            const std::string& description = "model (default gpt-4.1-nano)") {
  return addRawValueOption<OpenAI::Model>(command, "--model", model, description);
}

// OPENAI_BASE_URL is checked like --base-url, so that a mistyped one names the variable and sends
// nothing.
void checkBaseURLVariable() {
  const char* value = std::getenv("OPENAI_BASE_URL");
  if (!value || !*value) return;
  if (const auto problem = baseURLProblem(value); !problem.empty()) {
    throw UsageError("OPENAI_BASE_URL: " + problem);
  }
}

// The provider of --provider: OpenAI with `model` and the key of makeAuthorizationProvider, or the
// offline placeholder, which needs no key.
velmora::LLM::ModelProvider modelProvider(const GlobalOptions& global, std::optional<OpenAI::Model> model) {
  using velmora::LLM::ModelProvider;
  if (global.provider == "gemini") return ModelProvider::gemini(velmora::LLM::Gemini{});
  return ModelProvider::openAI(OpenAI(model, makeAuthorizationProvider()));
}

int usageFailure(const char* message) {
  std::cerr << "velmora: " << message << "\nRun with --help for more information.\n";
  return kUsage;
}

// The library writes nothing unless the host gives it a sink: --verbose shows its log on stderr.
void showLibraryLog() {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_pattern("velmora: [%l] %n: %v");
  velmora::addLogSink(sink);
  velmora::velmoraLog().set_level(spdlog::level::debug);
  velmora::assertLog().set_level(spdlog::level::debug);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "Asks OpenAI models for text, JSON conforming to a schema and images, and moderates content.\n"
      "The API key comes from OPENAI_API_KEY, else from the Secret Service (see `velmora key`);\n"
      "OPENAI_ORG_ID and OPENAI_PROJECT_ID, when set, choose the organization and project.",
      "velmora");
  app.require_subcommand(1);
  app.fallthrough();  // global options may also follow the command
  app.set_version_flag("--version", "velmora " VELMORA_TOOL_VERSION);

  GlobalOptions global;
  app.add_option("--base-url", global.baseURL,
                 "OpenAI API base address, http or https, with or without /v1 (default: OPENAI_BASE_URL, else "
                 "https://api.openai.com)")
      ->check(baseURL());
  app.add_option("--provider", global.provider,
                 "openai (default), or gemini: the offline placeholder, which answers every prompt \"Hello World\", "
                 "every stream with nothing, and draws no images (prompt, stream, structured and image)")
      ->type_name("NAME")
      ->check(CLI::IsMember({"openai", "gemini"}));
  app.add_flag("-v,--verbose", global.verbose,
               "show the library's log on stderr: each request's method, URL, status, duration and sizes");

  // One source serves the four commands that take a prompt: only one of them runs.
  PromptSource promptSource;
  const char* fromInput = "the prompt (with no TEXT and no --file: standard input, unless it is a terminal)";

  PromptCommand prompt;
  std::optional<OpenAI::Model> streamModel;
  std::optional<OpenAI::Model> imageModel;
  auto* promptApp = app.add_subcommand("prompt", "print the model's answer to TEXT");
  addPromptArguments(*promptApp, promptSource, fromInput);
  promptApp->add_option("--instructions", prompt.instructions, "system instructions")->check(utf8Text());
  promptApp->add_option("--image", prompt.imageFiles, "an image to send along (repeatable)")
      ->type_name("FILE")
      ->check(imageFile());
  addModelOption(*promptApp, prompt.model);
  promptApp->add_flag("--json", prompt.json, "print the answer, model, response id, status and usage as JSON");

  StreamCommand stream;
  StoredPromptOptions streamTemplate;
  auto* streamApp = app.add_subcommand(
      "stream", "print the model's answer to TEXT while it is written, each piece the moment it arrives; Ctrl-C "
                "cancels the request (exit status 130)");
  addPromptArguments(*streamApp, promptSource, fromInput);
  streamApp->add_option("--instructions", stream.instructions, "system instructions")->check(utf8Text());
  streamApp->add_option("--image", stream.imageFiles, "an image to send along (repeatable)")
      ->type_name("FILE")
      ->check(imageFile());
  addModelOption(*streamApp, streamModel);
  addStoredPromptOptions(*streamApp, streamTemplate);
  streamApp->add_option("--list", stream.listKey,
                        "print instead each completed object of the answer's JSON list KEY, one JSON line each, as "
                        "soon as it is complete (for a template that answers JSON)")
      ->type_name("KEY")
      ->needs(streamApp->get_option("--template"));

  StructuredCommand structured;
  auto* structuredApp = app.add_subcommand(
      "structured",
      "print the model's answer to TEXT as JSON conforming to a schema. Sent of the schema: one \"type\" per "
      "schema with title, description and enum; items; properties, required and additionalProperties. Other "
      "keywords are dropped with a warning; a list of types (nullable), $ref, anyOf, oneOf and allOf are "
      "refused, and so is a root that is no object schema");
  addPromptArguments(*structuredApp, promptSource, fromInput);
  structuredApp->add_option("--schema", structured.schemaFile, "JSON Schema document of the answer")
      ->required()
      ->check(CLI::ExistingFile);
  structuredApp->add_option("--name", structured.name,
                            "name of the schema (default: the file's name before its first '.')")
      ->check(utf8Text());
  structuredApp->add_option("--instructions", structured.instructions, "system instructions")->check(utf8Text());
  structuredApp->add_option("--image", structured.imageFiles, "an image to send along (repeatable)")
      ->type_name("FILE")
      ->check(imageFile());
  addModelOption(*structuredApp, structured.model);
  auto* structuredJSON = structuredApp->add_flag(
      "--json", structured.json, "print the answer inside an object with the model, response id, status and usage");
  bool structuredStream = false;
  std::optional<std::string> structuredList;
  auto* structuredStreamFlag =
      structuredApp
          ->add_flag("--stream", structuredStream,
                     "print the JSON text while it is written, each piece the moment it arrives; Ctrl-C cancels "
                     "the request (exit status 130)")
          ->excludes(structuredJSON);
  structuredApp->add_option("--list", structuredList,
                            "with --stream: print instead each completed object of the JSON list KEY, one JSON line "
                            "each, as soon as it is complete")
      ->type_name("KEY")
      ->needs(structuredStreamFlag);

  ImageCommand image;
  auto* imageApp = app.add_subcommand("image", "generate an image of TEXT (gpt-image-1) into a file");
  addPromptArguments(*imageApp, promptSource, "what the image shows (with no TEXT and no --file: standard input, "
                                              "unless it is a terminal)");
  imageApp->add_option("--out", image.outFile, "file to write the image to, - for standard output")
      ->required()
      ->check(newFilePath());
  addImageSizeOption(*imageApp, "--size", image.size,
                     "square, portrait, landscape, auto (default), 1024x1024, 1024x1536, 1536x1024 or a width in "
                     "pixels");
  addRawValueOption<OpenAI::Generations::Request::Quality>(*imageApp, "--quality", image.quality,
                                                           "quality (default auto)");
  imageApp->add_flag("--transparent", image.transparentBackground, "ask for a transparent background");
  bool imageStream = false;
  ImageStreamOptions imageStreamOptions;
  StoredPromptOptions imageTemplate;
  auto* imageStreamFlag = imageApp->add_flag(
      "--stream", imageStream,
      "draw it with the image generation tool of a streamed answer (text model gpt-4.1 unless --model says): "
      "each partial image is written the moment it arrives, to FILE-1.png, FILE-2.png ..., the last one also to "
      "FILE; a terminal shows the progress; Ctrl-C cancels the request (exit status 130)");
  imageApp->add_option("--partial-images", imageStreamOptions.partialImages,
                       "with --stream: how many partial images to ask for, 1 to 3 (default: the server's)")
      ->type_name("N")
      ->check(CLI::Range(1, 3))
      ->needs(imageStreamFlag);
  imageApp->add_option("--image", imageStreamOptions.imageFiles,
                       "with --stream: an image to send along (repeatable)")
      ->type_name("FILE")
      ->check(imageFile())
      ->needs(imageStreamFlag);
  addModelOption(*imageApp, imageModel, "with --stream: the text model (default gpt-4.1)")->needs(imageStreamFlag);
  addStoredPromptOptions(*imageApp, imageTemplate);
  imageApp->get_option("--template")->needs(imageStreamFlag);

  ModerateCommand moderate;
  auto* moderateApp = app.add_subcommand("moderate", "check a text, an image or both against the content policy");
  moderateApp->add_option("--text", moderate.text, "the text to check")->check(utf8Text());
  moderateApp->add_option("--image", moderate.imageFile, "the image to check")->type_name("FILE")->check(imageFile());
  moderateApp->require_option(1, 2);

  auto* keyApp = app.add_subcommand("key", "the API key kept in the Secret Service");
  keyApp->require_subcommand(1);
  auto* keySetApp = keyApp->add_subcommand("set", "store the key read from stdin (typed without echo)");
  auto* keyStatusApp = keyApp->add_subcommand("status", "say whether a key is stored (never shows it)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
    return usageFailure(error.what());
  }

  try {
    if (global.verbose) showLibraryLog();
    if (global.baseURL) velmora::LLM::setOpenAIBaseURL(velmora::URL(*global.baseURL));

    if (*keySetApp) {
      runKeySet(std::cout);
    } else if (*keyStatusApp) {
      runKeyStatus(std::cout);
    } else {
      if (!global.baseURL) checkBaseURLVariable();
      if (*moderateApp && global.provider != "openai") throw UsageError("moderate: only OpenAI moderates");
      if (*imageApp && image.outFile == "-" && (imageStream || ::isatty(STDOUT_FILENO))) {
        throw UsageError(imageStream ? "--out -: --stream writes files; give --out FILE"
                                     : "--out -: standard output is a terminal; redirect it to a file or a program");
      }
      stream.storedPrompt = storedPrompt(streamTemplate);
      imageStreamOptions.storedPrompt = storedPrompt(imageTemplate);
      if (*promptApp) prompt.text = readPrompt(promptSource);
      if (*streamApp && !stream.storedPrompt) stream.text = readPrompt(promptSource);
      if (*structuredApp) structured.text = readPrompt(promptSource);
      if (*imageApp && !imageStreamOptions.storedPrompt) image.text = readPrompt(promptSource);
      // Before the library starts a thread: they all leave Ctrl-C to it.
      std::optional<StreamInterrupt> interrupt;
      if (*streamApp || structuredStream || imageStream) interrupt.emplace();
      StreamInterrupt* const interruptPointer = interrupt ? &*interrupt : nullptr;

      if (*promptApp) run(prompt, modelProvider(global, prompt.model), std::cout, std::cerr);
      if (*streamApp) run(stream, modelProvider(global, streamModel), std::cout, interruptPointer);
      if (*structuredApp && structuredStream) {
        runStreamed(structured, structuredList, modelProvider(global, structured.model), std::cout, std::cerr,
                    interruptPointer);
      } else if (*structuredApp) {
        run(structured, modelProvider(global, structured.model), std::cout, std::cerr);
      }
      if (*imageApp && imageStream) {
        runStreamed(image, imageStreamOptions, modelProvider(global, imageModel), std::cout, std::cerr,
                    interruptPointer);
      } else if (*imageApp) {
        run(image, modelProvider(global, std::nullopt), std::cout, std::cerr);
      }
      if (*moderateApp) run(moderate, makeAuthorizationProvider(), std::cout);
    }
    if (!(std::cout << std::flush)) {
      std::cerr << "velmora: cannot write to standard output\n";
      return kFailed;
    }
    return 0;
  } catch (const UsageError& error) {
    return usageFailure(error.what());
  } catch (const Interrupted& interrupted) {
    std::cout << std::flush;
    // One write, so that the library's log line of the cancelled request cannot land inside it.
    std::cerr << ("velmora: " + std::string(interrupted.what()) + '\n');
    return kInterrupted;
  } catch (...) {
    reportFailure(std::cerr, std::current_exception());
    return kFailed;
  }
}
