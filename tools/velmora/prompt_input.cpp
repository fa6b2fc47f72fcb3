/*
 * Fetches the prompt of a command from one source and checks it. readPrompt() has readSource()
 * pick the source, then trims and validates the result; a file goes before TEXT, and TEXT before
 * standard input. Failures found here leave as UsageError.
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

std::string readAll(std::istream& in, const std::string& what) {
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw UsageError("cannot read the prompt from " + what + ": " + std::strerror(errno));
  return text;
}

std::string readSource(const PromptSource& source) {
  if (source.file) {
    std::ifstream file(*source.file, std::ios::binary);
    if (!file) throw UsageError("cannot read the prompt from " + *source.file + ": " + std::strerror(errno));
    return readAll(file, *source.file);
  }
  if (source.text && *source.text != "-") return *source.text;
  // Only a missing TEXT is refused on a terminal; an explicit - reads what is typed there until
  // end of input.
  if (!source.text && ::isatty(STDIN_FILENO)) {
    throw UsageError("no prompt: give TEXT, --file PATH, or - (or pipe it) for standard input");
  }
  return readAll(std::cin, "standard input");
}

}  // namespace

std::string readPrompt(const PromptSource& source) {
  std::string text = readSource(source);
  // This must agree with the choice made in readSource(): TEXT from the command line keeps its
  // line breaks, while "a\n\r\n" from a file becomes "a".
  const bool fromInput = source.file || !source.text || *source.text == "-";
  // `echo hi | velmora prompt` and a file saved by an editor end in a line break nobody meant to send.
  if (fromInput) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  }
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) throw UsageError("the prompt is empty");
  if (!isValidUTF8(text)) throw UsageError("the prompt is not valid UTF-8 text");
  return text;
}

}  // namespace velmora::cli
