#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "velmora/support/shared_text.hpp"

namespace velmora::detail {

// Text that only grows, handing out SharedTexts of what it holds so far. A byte that a SharedText has
// been given is never written again: the text grows into the buffer's spare room, or into a new buffer
// of twice the size that the later texts share while the earlier ones keep the old. So appending
// costs amortised time of the bytes appended, however long the text has grown, and a text handed to
// another thread stays as it was. Not itself thread-safe: one writer.
class GrowingText {
 public:
  void append(std::string_view bytes);
  // The text so far.
  SharedText text() const noexcept { return SharedText(buffer_, size_); }

 private:
  std::shared_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace velmora::detail
