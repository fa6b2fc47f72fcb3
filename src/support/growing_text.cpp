/*
 * Appends by copying into spare room, growing the buffer first when it is short.
 */
#include "support/growing_text.hpp"

#include <algorithm>
#include <cstring>

namespace velmora::detail {

void GrowingText::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > capacity_ - size_) {
    // With 60 of 64 bytes used, appending 10 gives max(128, 70, 64) = 128.
    const std::size_t capacity = std::max({capacity_ * 2, size_ + bytes.size(), std::size_t{64}});
    std::shared_ptr<char[]> grown(new char[capacity]);
    if (size_ > 0) std::memcpy(grown.get(), buffer_.get(), size_);
    buffer_ = std::move(grown);
    capacity_ = capacity;
  }
  std::memcpy(buffer_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

}  // namespace velmora::detail
