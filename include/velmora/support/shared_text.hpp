#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// Text whose bytes never change once it has been made, shared by its copies: a copy costs a reference
// count, not the bytes, and the bytes stay valid, on any thread, while any copy lives. It reads as the
// string it stands for: it converts to std::string_view and std::string, compares with strings,
// concatenates to a std::string and prints; str() makes a std::string of it. Not NUL-terminated.
class SharedText {
 public:
  SharedText() = default;
  // A copy of `text`.
  explicit SharedText(std::string_view text);
  // The first `size` bytes at `bytes`, which whoever made them never changes while this text lives.
  SharedText(std::shared_ptr<const char[]> bytes, std::size_t size) noexcept
      : bytes_(std::move(bytes)), size_(size) {}

  const char* data() const noexcept { return bytes_.get(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size_; }

  std::string_view view() const noexcept { return {data(), size_}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const noexcept { return view(); }
  operator std::string() const { return str(); }

  friend bool operator==(const SharedText& left, const SharedText& right) noexcept {
    return left.view() == right.view();
  }
  friend bool operator==(const SharedText& left, std::string_view right) noexcept { return left.view() == right; }
  friend std::string operator+(std::string left, const SharedText& right) { return left.append(right.view()); }
  friend std::string operator+(const SharedText& left, std::string_view right) {
    return left.str().append(right);
  }
  friend std::string operator+(const SharedText& left, const SharedText& right) {
    return left.str().append(right.view());
  }

 private:
  std::shared_ptr<const char[]> bytes_;
  std::size_t size_ = 0;
};

std::ostream& operator<<(std::ostream& out, const SharedText& text);

}  // namespace velmora
