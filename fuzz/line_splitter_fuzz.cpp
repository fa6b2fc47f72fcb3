// The streaming line splitter agrees with a plain splitter over the whole body, wherever the chunks
// end: the first input byte seeds the chunk lengths and the maximum line length (none, or 0 to 15),
// the rest is the body. With a maximum, the lines are the reference's up to the first longer one,
// and the splitter says it overflowed exactly when there is one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "pieces.hpp"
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

  const bool limited = (seed & 0x10) != 0;
  const std::size_t maximum = limited ? seed % 16 : std::numeric_limits<std::size_t>::max();
  velmora::detail::LineSplitter splitter(maximum);
  std::vector<std::string> lines;
  const auto collect = [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  };
  velmora::fuzzing::forEachPiece(body, seed, 7, [&](std::string_view piece) { splitter.feed(piece, collect); });
  splitter.finish(collect);
  auto expected = referenceLines(body);
  const auto tooLong =
      std::find_if(expected.begin(), expected.end(), [&](const auto& line) { return line.size() > maximum; });
  const bool overflows = tooLong != expected.end();
  expected.erase(tooLong, expected.end());
  if (lines != expected || splitter.overflowed() != overflows) std::abort();
  return 0;
}
