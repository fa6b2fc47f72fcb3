#pragma once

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
class EventStreamParser {
 public:
  // One line of the body, without its terminator. Calls `dispatch(std::string_view name,
  // std::string_view data)` when the line ends an event; the views are valid during the call only.
  // After a dispatch that throws, the parser is not to be used again.
  template <typename Dispatch>
  void line(std::string_view line, Dispatch&& dispatch);

  // The body has ended whole: dispatches the event still gathered, if any.
  template <typename Dispatch>
  void finish(Dispatch&& dispatch);

 private:
  template <typename Dispatch>
  void dispatchGathered(Dispatch&& dispatch);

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
  if (line.front() == ':') return;
  const auto colon = line.find(':');
  const std::string_view field = line.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "data") {
    if (hasData_) data_.push_back('\n');
    data_.append(value);
    hasData_ = true;
  } else if (field == "event") {
    name_.assign(value);
  }
}

template <typename Dispatch>
void EventStreamParser::finish(Dispatch&& dispatch) {
  dispatchGathered(dispatch);
}

template <typename Dispatch>
void EventStreamParser::dispatchGathered(Dispatch&& dispatch) {
  if (hasData_) dispatch(std::string_view(name_), std::string_view(data_));
  data_.clear();
  name_.clear();
  hasData_ = false;
}

}  // namespace velmora::detail
