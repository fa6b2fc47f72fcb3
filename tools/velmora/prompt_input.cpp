/*
 * Fetches the text of a prompt or of the instructions and checks it before a command uses it. The
 * source is chosen first, then what was read from a file or standard input loses its final line
 * breaks, and only then come the tests for emptiness and UTF-8. Problems found here are thrown as
 * UsageError with the source named where that helps. Standard input is consumed by reading, so a
 * prompt taken from it can be read only once in a run.
 */
#include "prompt_input.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include <velmora/support/utf8.hpp>

#include "error_report.hpp"

namespace velmora::cli {

namespace {

// `noun` is what is read, for the error: "the prompt", "the instructions".
std::string readAll(std::istream& in, const std::string& noun, const std::string& what) {
  // The extra parentheses around the first argument keep this from being parsed as the declaration
  // of a function.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw UsageError("cannot read " + noun + " from " + what + ": " + std::strerror(errno));
  return text;
}

std::string readFileText(const std::string& path, const std::string& noun) {
  // Binary mode leaves the bytes as they are, so the UTF-8 check sees what is in the file.
  std::ifstream file(path, std::ios::binary);
  if (!file) throw UsageError("cannot read " + noun + " from " + path + ": " + std::strerror(errno));
  return readAll(file, noun, path);
}

// `echo hi | velmora prompt` and a file saved by an editor end in a line break nobody meant to send.
void dropFinalLineBreaks(std::string& text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

std::string readSource(const PromptSource& source) {
  // The order decides: a file wins over TEXT, and literal TEXT is returned without touching
  // standard input.
  if (source.file) return readFileText(*source.file, "the prompt");
  if (source.text && *source.text != "-") return *source.text;
  // Only a missing TEXT is refused on a terminal, where the command would otherwise sit waiting
  // without a word. An explicit "-" goes on to read what is typed until end of input.
  if (!source.text && ::isatty(STDIN_FILENO)) {
    throw UsageError("no prompt: give TEXT, --file PATH, or - (or pipe it) for standard input");
  }
  return readAll(std::cin, "the prompt", "standard input");
}

}  // namespace

std::string readPrompt(const PromptSource& source) {
  std::string text = readSource(source);
  // Mirrors the branches of readSource and has to change with them. A piped "hi\n" becomes "hi",
  // while a TEXT argument keeps a line break at its end.
  const bool fromInput = source.file || !source.text || *source.text == "-";
  if (fromInput) dropFinalLineBreaks(text);
  // White space is only looked for, not trimmed: "  hi" goes out with its two spaces.
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) throw UsageError("the prompt is empty");
  if (!isValidUTF8(text)) throw UsageError("the prompt is not valid UTF-8 text");
  return text;
}

std::optional<std::string> readInstructions(const InstructionsSource& source) {
  // TEXT skips the checks below, and an empty one is still a value, distinct from the nullopt that
  // means neither source was given.
  if (source.text) return source.text;
  if (!source.file) return std::nullopt;
  std::string text = readFileText(*source.file, "the instructions");
  dropFinalLineBreaks(text);
  const std::string what = "--instructions-file " + *source.file;
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) throw UsageError(what + ": the file is empty");
  if (!isValidUTF8(text)) throw UsageError(what + ": not valid UTF-8 text");
  return text;
}

}  // namespace velmora::cli
