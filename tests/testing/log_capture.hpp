#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace velmora::testing {

struct CapturedLogLine {
  std::string logger;  // "<bundle identifier>/Velmora" or ".../Assert"
  spdlog::level::level_enum level;
  std::string message;  // the text as logged, without any pattern decoration
};

// Attaches a capturing sink to both library channels for the life of the object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLogLine> lines() const;
  // Messages of one channel ("Velmora" or "Assert"), in order.
  std::vector<std::string> messages(const std::string& category) const;
  // The levels of the lines that say exactly `message`, on either channel, in order.
  std::vector<spdlog::level::level_enum> levelsOf(const std::string& message) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace velmora::testing
