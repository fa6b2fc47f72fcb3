/*
 * Keeps log lines in memory so that a test can query them afterwards. Constructing a capture
 * registers its sink, logging calls then append to it, and the destructor unregisters it. The
 * query methods filter a copied snapshot, so logging may continue while they run.
 */
#include "testing/log_capture.hpp"

#include "velmora/support/logging.hpp"

namespace velmora::testing {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<CapturedLogLine> lines() {
    // The base class holds this same mutex while it calls sink_it_, so the copy never sees a
    // half-appended line.
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                      std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<CapturedLogLine> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { addLogSink(sink_); }
LogCapture::~LogCapture() { removeLogSink(sink_); }

std::vector<CapturedLogLine> LogCapture::lines() const { return sink_->lines(); }

std::vector<std::string> LogCapture::messages(const std::string& category) const {
  std::vector<std::string> out;
  // With the slash, "Assert" matches "app/Assert" but not "app/PreAssert".
  const std::string suffix = "/" + category;
  for (auto& line : lines()) {
    if (line.logger.size() >= suffix.size() &&
        line.logger.compare(line.logger.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(line.message);
    }
  }
  return out;
}

std::vector<spdlog::level::level_enum> LogCapture::levelsOf(const std::string& message) const {
  std::vector<spdlog::level::level_enum> out;
  for (const auto& line : lines()) {
    if (line.message == message) out.push_back(line.level);
  }
  return out;
}

}  // namespace velmora::testing
