#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace velmora::detail {

// Cuts a byte stream that arrives in chunks into lines. A line ends at LF, CR or CRLF (a CRLF split
// across two chunks is still one terminator); terminators are not part of the line; empty lines are
// lines. The last line, if the stream does not end with a terminator, comes from finish().
class LineSplitter {
 public:
  // Calls `line(std::string_view)` for each line completed by `data`. The view is valid during the
  // call only. `line` returns false to stop: the rest of `data` is dropped.
  template <typename LineFunction>
  void feed(std::string_view data, LineFunction&& line);

  // Delivers the unterminated last line, if there is one.
  template <typename LineFunction>
  void finish(LineFunction&& line);

 private:
  std::string partial_;
  bool afterCR_ = false;  // the previous chunk ended with CR: a leading LF belongs to it
};

template <typename LineFunction>
void LineSplitter::feed(std::string_view data, LineFunction&& line) {
  std::size_t at = 0;
  if (afterCR_ && !data.empty()) {
    afterCR_ = false;
    if (data.front() == '\n') at = 1;
  }
  // find_first_of("\r\n") tests every byte against both; two memchr scans are many times faster, and
  // the next CR is looked for again only once the scan has passed it (event streams have none).
  std::size_t nextCR = data.find('\r', at);
  while (at < data.size()) {
    if (nextCR < at) nextCR = data.find('\r', at);
    const std::size_t end = std::min(data.find('\n', at), nextCR);
    if (end == std::string_view::npos) {
      partial_.append(data.substr(at));
      return;
    }
    std::string_view complete = data.substr(at, end - at);
    if (!partial_.empty()) {
      partial_.append(complete);
      complete = partial_;
    }
    at = end + 1;
    if (data[end] == '\r') {
      if (at == data.size()) {
        afterCR_ = true;
      } else if (data[at] == '\n') {
        ++at;
      }
    }
    const bool more = line(complete);
    partial_.clear();
    if (!more) return;
  }
}

template <typename LineFunction>
void LineSplitter::finish(LineFunction&& line) {
  if (!partial_.empty()) line(std::string_view(partial_));
  partial_.clear();
}

}  // namespace velmora::detail
