#pragma once

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

namespace velmora::detail {

// Cuts a byte stream that arrives in chunks into lines. A line ends at LF, CR or CRLF (a CRLF split
// across two chunks is still one terminator); terminators are not part of the line; empty lines are
// lines. The last line, if the stream does not end with a terminator, comes from finish(). A line
// longer than the maximum is never gathered whole: the splitter stops at it (overflowed()).
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t maximumLineLength = std::numeric_limits<std::size_t>::max())
      : maximumLineLength_(maximumLineLength) {}

  // Calls `line(std::string_view)` for each line completed by `data`. The view is valid during the
  // call only. `line` returns false to stop: the rest of `data` is dropped. Once a line is longer than
  // the maximum, nothing more is delivered, not even by finish().
  template <typename LineFunction>
  void feed(std::string_view data, LineFunction&& line);

  // Delivers the unterminated last line, if there is one.
  template <typename LineFunction>
  void finish(LineFunction&& line);

  // A line went past the maximum length.
  bool overflowed() const noexcept { return overflowed_; }

 private:
  // Marks the overflow when `length` bytes of one line are past the maximum.
  bool fits(std::size_t length) noexcept;

  std::string partial_;
  std::size_t maximumLineLength_;
  bool afterCR_ = false;  // the previous chunk ended with CR: a leading LF belongs to it
  bool overflowed_ = false;
};

inline bool LineSplitter::fits(std::size_t length) noexcept {
  if (length <= maximumLineLength_) return true;
  overflowed_ = true;
  partial_.clear();
  partial_.shrink_to_fit();
  return false;
}

template <typename LineFunction>
void LineSplitter::feed(std::string_view data, LineFunction&& line) {
  if (overflowed_) return;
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
      if (fits(partial_.size() + (data.size() - at))) partial_.append(data.substr(at));
      return;
    }
    if (!fits(partial_.size() + (end - at))) return;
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
