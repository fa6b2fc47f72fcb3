#include "log_output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>

#include <spdlog/sinks/base_sink.h>
#include <velmora/support/logging.hpp>

namespace velmora::cli {

namespace {

// Where standard output's text stands, as the log sees it. Written by whichever thread prints or logs,
// always under lineLock, which also keeps a log line and what it says about the line together.
enum class Line { closed, open, endedByLog };
std::mutex lineLock;
Line outputLine = Line::closed;

// Standard output's own buffer, with a note of whether its text has left a line open.
class LineTrackingBuffer final : public std::streambuf {
 public:
  explicit LineTrackingBuffer(std::streambuf* target) : target_(target) {}

  // A line break, unless a log line has ended the line already.
  void endLine() {
    std::lock_guard lock(lineLock);
    if (outputLine != Line::endedByLog) target_->sputc('\n');
    outputLine = Line::closed;
    target_->pubsync();
  }

  // Sends on what the text has written so far; lineLock is held.
  void flushHeld() { target_->pubsync(); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard lock(lineLock);
    outputLine = traits_type::to_char_type(c) == '\n' ? Line::closed : Line::open;
    return target_->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (count <= 0) return 0;
    std::lock_guard lock(lineLock);
    outputLine = text[count - 1] == '\n' ? Line::closed : Line::open;
    return target_->sputn(text, count);
  }
  int sync() override {
    std::lock_guard lock(lineLock);
    return target_->pubsync();
  }

 private:
  std::streambuf* target_;
};

// Standard output's buffer while a log sink shares its terminal; null otherwise.
LineTrackingBuffer* tracking = nullptr;

bool outputSharesTheTerminal() {
  if (::isatty(STDOUT_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) return false;
  struct stat out {}, err {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

// stderr, each line written in one piece, after a line break when standard output's line is open on
// the same terminal.
class OwnLineSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    std::lock_guard lock(lineLock);
    // The text may still sit in standard output's buffer: it reaches the terminal before the log line.
    if (tracking) tracking->flushHeld();
    std::string line;
    if (tracking && outputLine == Line::open) {
      line = "\n";
      outputLine = Line::endedByLog;
    }
    line.append(formatted.data(), formatted.size());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  void flush_() override { std::fflush(stderr); }
};

}  // namespace

void showLibraryLog(bool verbose) {
  const char* configured = std::getenv("VELMORA_LOG_LEVEL");
  const bool asked = configured && *configured && spdlog::level::from_str(configured) != spdlog::level::off;
  if (!asked && !verbose) return;
  if (outputSharesTheTerminal()) {
    // For the life of the process: the library may log until its last thread has stopped.
    tracking = new LineTrackingBuffer(std::cout.rdbuf());
    std::cout.rdbuf(tracking);
  }
  auto sink = std::make_shared<OwnLineSink>();
  if (verbose) sink->set_pattern("velmora: [%l] %n: %v");
  // The variable's lines already have a sink on stderr: this one takes its place, never joins it.
  if (asked) {
    setStandardErrorLogSink(sink);
  } else {
    addLogSink(sink);
  }
  if (!verbose) return;
  velmoraLog().set_level(spdlog::level::debug);
  assertLog().set_level(spdlog::level::debug);
}

void endAnswerLine(std::ostream& out) {
  if (tracking && out.rdbuf() == tracking) {
    out.flush();
    tracking->endLine();
  } else {
    out << '\n' << std::flush;
  }
}

}  // namespace velmora::cli
