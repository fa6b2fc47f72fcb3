// Any bytes round-trip through the encoder, and the decoder never crashes: whatever it accepts is the
// one canonical encoding of what it returns. Besides the raw input (which is rarely valid Base64), it
// is handed a valid encoding with one character replaced, chosen by the first two input bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velmora/support/base64.hpp"

namespace {

void expectCanonicalIfAccepted(std::string_view text) {
  if (const auto decoded = velmora::base64Decode(text)) {
    if (velmora::base64Encode(*decoded) != text) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const velmora::Bytes bytes(data, data + size);
  const auto encoded = velmora::base64Encode(bytes);
  if (velmora::base64Decode(encoded) != bytes) std::abort();

  expectCanonicalIfAccepted(std::string_view(reinterpret_cast<const char*>(data), size));

  if (size >= 2) {
    std::string mutated = encoded;
    mutated[data[0] % mutated.size()] = static_cast<char>(data[1]);
    expectCanonicalIfAccepted(mutated);
  }
  return 0;
}
