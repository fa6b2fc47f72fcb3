/*
 * Copies text into a buffer of its own and prints it through its view.
 */
#include "velmora/support/shared_text.hpp"

#include <cstring>
#include <ostream>

namespace velmora {

SharedText::SharedText(std::string_view text) : size_(text.size()) {
  // Empty text allocates nothing; bytes_ stays default-initialised.
  if (text.empty()) return;
  std::shared_ptr<char[]> bytes(new char[text.size()]);
  std::memcpy(bytes.get(), text.data(), text.size());
  bytes_ = std::move(bytes);
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

}  // namespace velmora
