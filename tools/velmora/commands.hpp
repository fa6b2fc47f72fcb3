#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <velmora/auth/authorization.hpp>
#include <velmora/openai/model.hpp>
#include <velmora/rest/generations.hpp>

// The commands of the tool, each one call of the library's public API. They print their result on
// `out` and throw what the library throws, unchanged.
namespace velmora::cli {

using AuthorizationProvider = LLM::Authorization::AuthorizationProvider;

// A text answer: LLM::OpenAI::prompt.
struct PromptCommand {
  std::string text;
  std::string instructions;
  std::vector<std::string> imageFiles;
  std::optional<LLM::OpenAI::Model> model;
};
void run(const PromptCommand& command, const std::shared_ptr<AuthorizationProvider>& provider, std::ostream& out);

// JSON conforming to a JSON Schema document: the document decoded as LLM::Schema, sent as a strict
// json_schema text format in a Responses request through LLM::OpenAI::submit; prints the answer's JSON
// indented.
struct StructuredCommand {
  std::string text;
  std::string schemaFile;
  std::vector<std::string> imageFiles;
  std::optional<std::string> name;  // default: the schema file's name up to its first '.'
  std::optional<std::string> instructions;
  std::optional<LLM::OpenAI::Model> model;
};
void run(const StructuredCommand& command, const std::shared_ptr<AuthorizationProvider>& provider, std::ostream& out);

// An image: LLM::OpenAI::generateImage; writes the bytes to `outFile` (only once they have arrived).
struct ImageCommand {
  std::string text;
  std::string outFile;
  LLM::OpenAI::Generations::Request::Size size = LLM::OpenAI::Generations::Request::Size::auto_();
  LLM::OpenAI::Generations::Request::Quality quality = LLM::OpenAI::Generations::Request::Quality::auto_;
  bool transparentBackground = false;
};
void run(const ImageCommand& command, const std::shared_ptr<AuthorizationProvider>& provider, std::ostream& out);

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
void runKeySet(std::ostream& out);
// Says whether a key is stored there, never what it is.
void runKeyStatus(std::ostream& out);

}  // namespace velmora::cli
