#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <velmora/auth/authorization.hpp>
#include <velmora/llm/model_provider.hpp>
#include <velmora/openai/model.hpp>
#include <velmora/rest/generations.hpp>
#include <velmora/rest/responses_response.hpp>

// The commands of the tool, each one call of the library's public API. They print their result on
// `out` and warnings on `err`, and throw what the library throws, unchanged, except that a reply
// which does not decode comes nested in FailureContext("the server's reply could not be read").
namespace velmora::cli {

using AuthorizationProvider = LLM::Authorization::AuthorizationProvider;

// A text answer: the request of LLM::OpenAI::prompt, sent through LLM::OpenAI::submit. Prints the
// answer's text (Responses::Response::firstMessageText), or with `json` an object of the answer, model,
// id, status and usage. An answer cut short (status incomplete) or without text is printed with a
// warning. The offline placeholder (a Gemini provider) answers through LLM::prompt; `json` then holds
// the answer alone. With `previousResponseID` the request continues that conversation; the answer's id
// is kept as the last one (conversation_state.hpp). `usage` prints the token counts on `err` after the
// answer, `showResponseID` (--verbose) its id; `markdown` renders the answer for a terminal
// (markdown_render.hpp), in colour with `color`.
struct PromptCommand {
  std::string text;
  std::string instructions;
  std::vector<std::string> imageFiles;
  std::optional<LLM::OpenAI::ModelName> model;
  bool json = false;
  std::optional<std::string> previousResponseID;
  bool usage = false;
  bool showResponseID = false;
  bool markdown = false;
  bool color = false;
};
void run(const PromptCommand& command, const LLM::ModelProvider& provider, std::ostream& out, std::ostream& err);

// -u/--usage: "velmora: tokens: input N (cached N), output N (reasoning N), total N".
void printUsage(const LLM::OpenAI::Responses::Response::Usage& usage, std::ostream& err);
// --verbose: "velmora: response id ID", the id that --previous takes.
void printResponseID(const std::string& responseID, std::ostream& err);

// JSON conforming to a JSON Schema document: the document checked (see checkSchemaDocument) and decoded
// as LLM::Schema, sent as a strict json_schema text format in a Responses request through
// LLM::OpenAI::submit; prints the answer's JSON indented (with `json`, inside the object that
// PromptCommand prints). The placeholder is asked through LLM::structuredAnswer, which it
// cannot answer (GeminiError notImplemented).
struct StructuredCommand {
  std::string text;
  std::string schemaFile;
  std::vector<std::string> imageFiles;
  std::optional<std::string> name;  // default: the schema file's name up to its first '.'
  std::optional<std::string> instructions;
  std::optional<LLM::OpenAI::ModelName> model;
  bool json = false;
};
void run(const StructuredCommand& command, const LLM::ModelProvider& provider, std::ostream& out,
         std::ostream& err);

// An image: LLM::generateImage of the provider (the placeholder draws none, which fails); writes the bytes to `outFile` (only once they have arrived),
// or to `out` when it is "-", and then the status line on `err`.
struct ImageCommand {
  std::string text;
  std::string outFile;
  LLM::OpenAI::Generations::Request::Size size = LLM::OpenAI::Generations::Request::Size::auto_();
  LLM::OpenAI::Generations::Request::Quality quality = LLM::OpenAI::Generations::Request::Quality::auto_;
  bool transparentBackground = false;
};
void run(const ImageCommand& command, const LLM::ModelProvider& provider, std::ostream& out, std::ostream& err);

// A moderation verdict for a text, an image, or both in one call: LLM::OpenAI::Moderation::moderateText,
// moderateImage, moderateTextAndImages. Prints "flagged: yes" with one line per flagged category and its
// score, or "flagged: no".
struct ModerateCommand {
  std::optional<std::string> text;
  std::optional<std::string> imageFile;
};
void run(const ModerateCommand& command, const std::shared_ptr<AuthorizationProvider>& provider, std::ostream& out);

// Stores the API key read from standard input (one line; typed without echo on a terminal) with
// KeychainHelper under the account of OpenAIAPIKeyAuthorizationProvider. The key is never printed.
// `verbose`: the library's log is shown, and a failure points to it instead of to --verbose.
void runKeySet(std::ostream& out, bool verbose);
// Says whether a key is stored there, never what it is; QuietFailure (exit status 1) when none is.
void runKeyStatus(std::ostream& out, bool verbose);
// Deletes the stored key (none stored is no failure).
void runKeyDelete(std::ostream& out, bool verbose);

}  // namespace velmora::cli
