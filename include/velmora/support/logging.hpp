#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace velmora {

// The two log channels, created on first use and kept for the life of the process. Their names are
// "<bundle identifier>/Velmora" and "<bundle identifier>/Assert". By default they have no sink and
// are off, so nothing is written and no message is formatted. A host attaches sinks with addLogSink:
// the first one turns a channel that is off to every level (set levels on the loggers after adding
// it), and removing the last one turns back off what it turned on. VELMORA_LOG_LEVEL (an spdlog level
// name: "debug", "error", "off", ...) sets both levels at creation, which sinks then leave alone, and
// unless "off" also writes to stderr (never stdout).
spdlog::logger& velmoraLog();
spdlog::logger& assertLog();

// Adds (or removes) a sink to both channels; safe while other threads log. Sinks attached to the
// loggers in other ways do not turn the channels on.
void addLogSink(std::shared_ptr<spdlog::sinks::sink> sink);
void removeLogSink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// The sink that VELMORA_LOG_LEVEL's lines go to: stderr unless a host that coordinates its own
// writes to standard error gives its own here, which takes the place of the library's (a null sink
// puts stderr back). It has no effect when the variable does not turn the log on; safe while other
// threads log.
void setStandardErrorLogSink(std::shared_ptr<spdlog::sinks::sink> sink);

// Locates the library's bundle: its identifier is the build setting VELMORA_BUNDLE_IDENTIFIER.
class BundleIDHelper {
 public:
  static const std::string& bundleIdentifier();
};

// One printf argument of a soft assertion.
using FormatArgument = std::variant<std::int64_t, std::uint64_t, double, std::string>;

// A soft assertion: numbers it (process-wide, from 1), applies the printf-style arguments to the format
// (fmt's printf; a format the arguments do not fit is written unchanged) and writes "#Assert *** Assertion failure #N: <function> <file>:<line> <message>" at error level on
// assertLog. Never throws and never stops the program.
void logAssertionFailure(const char* format, const std::vector<FormatArgument>& arguments,
                         std::string_view function, std::string_view file, unsigned long line) noexcept;

}  // namespace velmora

// Reports a soft assertion from the calling function and source position.
#define VELMORA_ASSERTION_FAILURE(format, ...) \
  ::velmora::logAssertionFailure((format), {__VA_ARGS__}, __func__, __FILE__, __LINE__)
