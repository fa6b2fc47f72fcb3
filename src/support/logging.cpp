#include "velmora/support/logging.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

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

  Channels() {
    auto level = spdlog::level::debug;
    if (const char* configured = std::getenv("VELMORA_LOG_LEVEL"); configured && *configured) {
      level = spdlog::level::from_str(configured);
      if (level != spdlog::level::off) sinks->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    }
    for (auto* logger : {&general, &assertions}) {
      logger->set_level(level);
      logger->flush_on(spdlog::level::err);
    }
  }
};

Channels& channels() {
  // Never destroyed: the transfer loop's thread may still log while other statics are torn down at exit.
  static Channels* const instance = new Channels;
  return *instance;
}

// Applies one printf conversion to one argument, converting the length modifier to the argument's type.
void appendConversion(std::string& out, std::string spec, char conversion, const FormatArgument& argument) {
  char buffer[512];
  int written = 0;
  if (conversion == 's' || conversion == '@') {
    const std::string text = std::visit(
        [](const auto& value) -> std::string {
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
            return value;
          } else {
            return std::to_string(value);
          }
        },
        argument);
    out += text;  // width and precision of %s are not needed by any caller: written as is
    return;
  }
  const bool floating = conversion == 'f' || conversion == 'F' || conversion == 'e' || conversion == 'E' ||
                        conversion == 'g' || conversion == 'G' || conversion == 'a' || conversion == 'A';
  if (floating) {
    double value = std::visit(
        [](const auto& v) -> double {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
            return 0.0;
          } else {
            return static_cast<double>(v);
          }
        },
        argument);
    spec += conversion;
    written = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
  } else {
    spec += "ll";
    spec += conversion;
    const long long value = std::visit(
        [](const auto& v) -> long long {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
            return 0;
          } else {
            return static_cast<long long>(v);
          }
        },
        argument);
    written = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
  }
  if (written > 0) out.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(written), sizeof buffer - 1));
}

std::string formatPrintf(const char* format, const std::vector<FormatArgument>& arguments) {
  const std::string_view text(format ? format : "");
  if (arguments.empty()) return std::string(text);
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // %[flags][width][.precision][length]conversion
    std::size_t j = i + 1;
    std::string spec = "%";
    while (j < text.size() && std::string_view("-+ #0").find(text[j]) != std::string_view::npos) spec += text[j++];
    while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) spec += text[j++];
    while (j < text.size() && std::string_view("hlLqjzt").find(text[j]) != std::string_view::npos) ++j;
    if (j >= text.size() || next >= arguments.size()) {
      out.append(text.substr(i, j - i + 1));
      i = j;
      continue;
    }
    appendConversion(out, spec, text[j], arguments[next++]);
    i = j;
  }
  return out;
}

std::mutex assertionLock;
std::int32_t assertionCount = 0;

}  // namespace

spdlog::logger& velmoraLog() { return channels().general; }
spdlog::logger& assertLog() { return channels().assertions; }

void addLogSink(std::shared_ptr<spdlog::sinks::sink> sink) { channels().sinks->add_sink(std::move(sink)); }
void removeLogSink(const std::shared_ptr<spdlog::sinks::sink>& sink) { channels().sinks->remove_sink(sink); }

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
    const std::string message = formatPrintf(format, arguments);
    assertLog().error("#Assert *** Assertion failure #{}: {} {}:{} {}", number, function, file, line, message);
  } catch (...) {
    // A soft assertion must never fail its caller.
  }
}

}  // namespace velmora
