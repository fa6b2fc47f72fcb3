#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::detail {

// Reads the lines of an event stream (text/event-stream) into events as the server-sent events
// standard interprets them: a byte-order mark before the first line is dropped; a line that begins
// with a colon is a comment; otherwise the field name runs to the first colon and its value follows,
// without one space after the colon if there is one ("data:x" and "data: x" are alike; a line without
// a colon is a field with an empty value). "data" lines are gathered, joined with line feeds, and a
// blank line dispatches them as one event with the name of its last "event" line ("" when there was
// none); a blank line without data dispatches nothing. "id", "retry" and other fields are read past:
// nothing here reconnects.
//
// One difference from the standard: an event whose blank line never came (the body ended right after
// its data) is dispatched when the body ends, as a line-by-line reader of "data: " lines would have
// read it.
//
// The data is gathered with `slack` bytes of room past it, so that a reader that pads its input (as
// simdjson does, EventLineScanner::scanInPlace) reads it where it is; a buffer grown past
// `retainedBytes` by a long event is given back after it.
class EventStreamParser {
 public:
  explicit EventStreamParser(std::size_t slack = 0, std::size_t retainedBytes = 64 * 1024)
      : slack_(slack), retainedBytes_(retainedBytes) {}

  // One line of the body, without its terminator. Calls `dispatch(std::string_view name, std::string&
  // data)` when the line ends an event; both are valid during the call only, and `data` may be changed
  // there so long as it holds the same text afterwards. After a dispatch that throws, the parser is not
  // to be used again.
  template <typename Dispatch>
  void line(std::string_view line, Dispatch&& dispatch);

  // The body has ended whole: dispatches the event still gathered, if any.
  template <typename Dispatch>
  void finish(Dispatch&& dispatch);

 private:
  // A field's value: what follows its colon, less one space.
  static std::string_view valueOf(std::string_view afterColon) noexcept;
  void gather(std::string_view value);
  template <typename Dispatch>
  void dispatchGathered(Dispatch&& dispatch);

  std::size_t slack_;
  std::size_t retainedBytes_;
  std::string name_;
  std::string data_;
  bool hasData_ = false;
  bool firstLine_ = true;
};

template <typename Dispatch>
void EventStreamParser::line(std::string_view line, Dispatch&& dispatch) {
  if (firstLine_) {
    firstLine_ = false;
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  }
  if (line.empty()) return dispatchGathered(dispatch);
  if (line.starts_with("data:")) return gather(valueOf(line.substr(5)));  // the usual line, at once
  if (line.front() == ':') return;
  const auto colon = line.find(':');
  const std::string_view field = line.substr(0, colon);
  const std::string_view value = colon == std::string_view::npos ? std::string_view() : valueOf(line.substr(colon + 1));
  if (field == "data") {
    gather(value);
  } else if (field == "event") {
    name_.assign(value);
  }
}

inline std::string_view EventStreamParser::valueOf(std::string_view afterColon) noexcept {
  if (afterColon.starts_with(' ')) afterColon.remove_prefix(1);
  return afterColon;
}

inline void EventStreamParser::gather(std::string_view value) {
  const std::size_t size = data_.size() + (hasData_ ? 1 : 0) + value.size();
  if (data_.capacity() < size + slack_) data_.reserve(std::max(size + slack_, 2 * data_.capacity()));
  if (hasData_) data_.push_back('\n');
  data_.append(value);
  hasData_ = true;
}

template <typename Dispatch>
void EventStreamParser::finish(Dispatch&& dispatch) {
  dispatchGathered(dispatch);
}

template <typename Dispatch>
void EventStreamParser::dispatchGathered(Dispatch&& dispatch) {
  if (hasData_) dispatch(std::string_view(name_), data_);
  if (data_.capacity() > retainedBytes_) {
    std::string().swap(data_);
  } else {
    data_.clear();
  }
  name_.clear();
  hasData_ = false;
}

}  // namespace velmora::detail
