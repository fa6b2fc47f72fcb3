#include "velmora/support/logging.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include <fmt/args.h>
#include <fmt/printf.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#ifndef VELMORA_BUNDLE_IDENTIFIER
#define VELMORA_BUNDLE_IDENTIFIER "dev.velmora.Velmora"
#endif

namespace velmora {

namespace {

// Both channels write through one distributing sink, so hosts can add sinks while others log.
struct Channels {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  spdlog::logger general{BundleIDHelper::bundleIdentifier() + "/Velmora", sinks};
  spdlog::logger assertions{BundleIDHelper::bundleIdentifier() + "/Assert", sinks};
  std::mutex sinkLock;           // over adding and removing sinks, and the levels that follow them
  bool levelConfigured = false;  // VELMORA_LOG_LEVEL chose the levels: sinks leave them alone
  bool openedBySink = false;     // the first sink turned the channels on
  // Where VELMORA_LOG_LEVEL's lines go, when it turned the log on.
  std::shared_ptr<spdlog::sinks::sink> standardError;

  Channels() {
    // Without a sink nothing is written: the channels are off, so no message is even formatted.
    auto level = spdlog::level::off;
    if (const char* configured = std::getenv("VELMORA_LOG_LEVEL"); configured && *configured) {
      level = spdlog::level::from_str(configured);
      levelConfigured = true;
      if (level != spdlog::level::off) {
        standardError = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        sinks->add_sink(standardError);
      }
    }
    for (auto* logger : loggers()) {
      logger->set_level(level);
      logger->flush_on(spdlog::level::err);
    }
  }

  std::array<spdlog::logger*, 2> loggers() { return {&general, &assertions}; }
};

Channels& channels() {
  // Never destroyed: the transfer loop's thread may still log while other statics are torn down at exit.
  static Channels* const instance = new Channels;
  return *instance;
}

// The format with the arguments applied printf style; with no arguments the text unchanged. A format
// that its arguments do not fit is written unchanged too: a soft assertion must still be seen.
std::string formatPrintf(const char* format, const std::vector<FormatArgument>& arguments) {
  const fmt::string_view text(format ? format : "");
  if (arguments.empty()) return fmt::to_string(text);
  fmt::dynamic_format_arg_store<fmt::printf_context> store;
  for (const auto& argument : arguments) std::visit([&store](const auto& value) { store.push_back(value); }, argument);
  try {
    return fmt::vsprintf(text, fmt::basic_format_args<fmt::printf_context>(store));
  } catch (const fmt::format_error&) {
    return fmt::to_string(text);
  }
}

std::mutex assertionLock;
std::int32_t assertionCount = 0;

}  // namespace

spdlog::logger& velmoraLog() { return channels().general; }
spdlog::logger& assertLog() { return channels().assertions; }

void addLogSink(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto& c = channels();
  std::lock_guard lock(c.sinkLock);
  c.sinks->add_sink(std::move(sink));
  if (c.levelConfigured || c.sinks->sinks().size() != 1) return;
  for (auto* logger : c.loggers()) {
    if (logger->level() == spdlog::level::off) {
      logger->set_level(spdlog::level::debug);
      c.openedBySink = true;
    }
  }
}

void removeLogSink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  auto& c = channels();
  std::lock_guard lock(c.sinkLock);
  c.sinks->remove_sink(sink);
  if (!c.openedBySink || !c.sinks->sinks().empty()) return;
  for (auto* logger : c.loggers()) {
    if (logger->level() == spdlog::level::debug) logger->set_level(spdlog::level::off);
  }
  c.openedBySink = false;
}

void setStandardErrorLogSink(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto& c = channels();
  std::lock_guard lock(c.sinkLock);
  if (!c.standardError) return;
  if (!sink) sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  // In one step, so that no line logged meanwhile is lost or written twice.
  auto sinks = c.sinks->sinks();
  std::replace(sinks.begin(), sinks.end(), c.standardError, sink);
  c.sinks->set_sinks(std::move(sinks));
  c.standardError = std::move(sink);
}

const std::string& BundleIDHelper::bundleIdentifier() {
  static const std::string* const identifier = new std::string(VELMORA_BUNDLE_IDENTIFIER);  // outlives the loggers
  return *identifier;
}

void logAssertionFailure(const char* format, const std::vector<FormatArgument>& arguments,
                         std::string_view function, std::string_view file, unsigned long line) noexcept {
  try {
    std::int32_t number = 0;
    {
      std::lock_guard lock(assertionLock);
      // Past the largest count the numbering stays at the maximum rather than overflowing.
      if (assertionCount < INT32_MAX) ++assertionCount;
      number = assertionCount;
    }
    if (!assertLog().should_log(spdlog::level::err)) return;  // counted, but formatted for no one
    const std::string message = formatPrintf(format, arguments);
    assertLog().error("#Assert *** Assertion failure #{}: {} {}:{} {}", number, function, file, line, message);
  } catch (...) {
    // A soft assertion must never fail its caller.
  }
}

}  // namespace velmora
