#include "log_output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

// Whether the last character written to standard output was no line break; written by whichever
// thread prints, read by the thread that logs.
std::atomic<bool> outputLineOpen{false};

// Standard output's own buffer, with a note of whether its text has left a line open.
class LineTrackingBuffer final : public std::streambuf {
 public:
  explicit LineTrackingBuffer(std::streambuf* target) : target_(target) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    outputLineOpen = traits_type::to_char_type(c) != '\n';
    return target_->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (count > 0) outputLineOpen = text[count - 1] != '\n';
    return target_->sputn(text, count);
  }
  int sync() override { return target_->pubsync(); }

 private:
  std::streambuf* target_;
};

bool outputSharesTheTerminal() {
  if (::isatty(STDOUT_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) return false;
  struct stat out {}, err {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

// stderr, each line written in one piece, after a line break when standard output's line is open on
// the same terminal.
class OwnLineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit OwnLineSink(bool sharedTerminal) : sharedTerminal_(sharedTerminal) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    std::string line = sharedTerminal_ && outputLineOpen.exchange(false) ? "\n" : "";
    line.append(formatted.data(), formatted.size());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  void flush_() override { std::fflush(stderr); }

 private:
  const bool sharedTerminal_;
};

}  // namespace

void showLibraryLog() {
  const char* configured = std::getenv("VELMORA_LOG_LEVEL");
  if (!configured || !*configured || spdlog::level::from_str(configured) == spdlog::level::off) {
    const bool shared = outputSharesTheTerminal();
    if (shared) {
      // For the life of the process: the library may log until its last thread has stopped.
      static auto* const tracking = new LineTrackingBuffer(std::cout.rdbuf());
      std::cout.rdbuf(tracking);
    }
    auto sink = std::make_shared<OwnLineSink>(shared);
    sink->set_pattern("velmora: [%l] %n: %v");
    addLogSink(sink);
  }
  velmoraLog().set_level(spdlog::level::debug);
  assertLog().set_level(spdlog::level::debug);
}

}  // namespace velmora::cli
