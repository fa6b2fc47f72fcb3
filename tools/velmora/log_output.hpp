#pragma once

#include <iosfwd>

// The library's log on standard error beside the tool's output, each line on a line of its own.
namespace velmora::cli {

// Gives the library the tool's own sink on stderr for the lines that VELMORA_LOG_LEVEL asks for (in
// place of the library's stderr sink, in its format) and, with `verbose`, for both channels lowered to
// debug ("velmora: [level] channel: message"; with the variable too, each line still comes once).
// When standard output and standard error are one terminal and the text on standard output has left
// a line open (an answer being streamed), a log line first ends it, so that it never lands in the
// middle of the text. Without the variable and without `verbose` the log stays off.
void showLibraryLog(bool verbose);

// Writes the line break that ends an answer's line on `out`, unless a log line has just ended that
// line on the terminal they share: then the answer's text is followed by no blank line.
void endAnswerLine(std::ostream& out);

}  // namespace velmora::cli
