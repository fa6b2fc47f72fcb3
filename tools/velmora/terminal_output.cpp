/*
 * Picks plain text or rendered Markdown by testing standard output; NO_COLOR=1 then drops only the
 * color.
 */
#include "terminal_output.hpp"

#include <unistd.h>

#include <cstdlib>

namespace velmora::cli {

AnswerStyle answerStyle(bool raw) {
  if (raw || !::isatty(STDOUT_FILENO)) return {};
  const char* noColor = std::getenv("NO_COLOR");
  return {.markdown = true, .color = !(noColor && *noColor)};
}

}  // namespace velmora::cli
