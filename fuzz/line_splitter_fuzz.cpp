// The streaming line splitter agrees with a plain splitter over the whole body, wherever the chunks
// end: the first input byte seeds the chunk lengths, the rest is the body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "transport/line_splitter.hpp"

namespace {

// Lines of a whole body: terminators LF, CR and CRLF; no line after a final terminator.
std::vector<std::string> referenceLines(std::string_view body) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\n' || body[i] == '\r') {
      lines.push_back(current);
      current.clear();
      if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      current += body[i];
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  unsigned seed = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  velmora::detail::LineSplitter splitter;
  std::vector<std::string> lines;
  const auto collect = [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  };
  for (std::size_t at = 0; at < body.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t length = 1 + (seed >> 16) % 7;
    splitter.feed(body.substr(at, length), collect);
    at += length;
  }
  splitter.finish(collect);
  if (lines != referenceLines(body)) std::abort();
  return 0;
}
