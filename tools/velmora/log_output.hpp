#pragma once

// --verbose: the library's log on standard error, each line on a line of its own.
namespace velmora::cli {

// Gives the library a sink on stderr and lowers both channels to debug. A VELMORA_LOG_LEVEL that
// turns the log on has given the library stderr already, and a second sink there would write every
// line twice: then only the level is lowered. When standard output and standard error are one
// terminal and the text on standard output has left a line open (an answer being streamed), a log
// line first ends it, so that it never lands in the middle of the text.
void showLibraryLog();

}  // namespace velmora::cli
