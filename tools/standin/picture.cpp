/*
 * Draws a small fixed scene at a chosen coarseness and packs it as a PNG, with zlib doing the
 * compression and the checksums. The pixel rows are built in memory first, then compressed, then
 * wrapped in chunks behind the PNG signature. A separate base64 encoder turns bytes such as these
 * into text.
 */
#include "picture.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace velmora::standin {

namespace {

constexpr int kSide = 64;

using Pixel = std::array<std::uint8_t, 3>;

// Multiplies before dividing so integer steps stay fine: mix(40, 250, 22, 44) is 40 + 210 * 22 /
// 44 = 145. Keep at within 0 to span, and span above zero, so the result fits a byte.
std::uint8_t mix(int from, int to, int at, int span) { return static_cast<std::uint8_t>(from + (to - from) * at / span); }

// Sky darkening upwards, sea below the horizon, a striped tower on a rock with its light on top.
Pixel scene(int x, int y) {
  constexpr int horizon = 44;
  const bool tower = x >= 28 && x < 36 && y >= 14 && y < 46;
  if (y >= 10 && y < 14 && x >= 27 && x < 37) return {255, 214, 90};           // the light
  if (y >= 6 && y < 10 && x >= 29 && x < 35) return {60, 40, 50};              // the roof
  // Must come before the sea test, as must the rock, because both reach below the horizon. Stripes
  // are 6 rows high: rows 18 to 23 give 3, which is odd, so red.
  if (tower) return (y / 6) % 2 == 0 ? Pixel{235, 235, 228} : Pixel{190, 40, 45};
  if (y >= 46 && y < 50 && x >= 22 && x < 42) return {70, 60, 55};             // the rock
  if (y >= horizon) return {mix(20, 10, y - horizon, kSide - horizon), mix(60, 30, y - horizon, kSide - horizon),
                            mix(110, 70, y - horizon, kSide - horizon)};
  return {mix(40, 250, y, horizon), mix(30, 140, y, horizon), mix(90, 110, y, horizon)};
}

void appendBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The length counts the data alone, but the checksum covers type and data. With empty data, as for
// IEND, the length is 0 and the checksum covers just the four type letters.
void appendChunk(std::string& out, const char* type, const std::string& data) {
  appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  appendBigEndian(out, static_cast<std::uint32_t>(
                           ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::string picturePNG(int step, int steps) {
  // Blocks of 16, 8, 4, 2 pixels, then single pixels at the last step.
  const int block = 1 << std::clamp(steps - std::max(step, 1), 0, 4);
  std::string raw;
  for (int y = 0; y < kSide; ++y) {
    raw.push_back('\0');  // filter type None
    for (int x = 0; x < kSide; ++x) {
      // Each pixel takes the colour at the middle of its block: with blocks of 16, x = 20 samples
      // 24.
      const Pixel pixel = scene(x / block * block + block / 2, y / block * block + block / 2);
      raw.append(reinterpret_cast<const char*>(pixel.data()), pixel.size());
    }
  }
  // Goes into compress2 as the buffer's capacity and comes back as the length used, hence the
  // resize afterwards.
  uLongf packedSize = ::compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (::compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    throw std::runtime_error("zlib could not compress the picture");
  }
  packed.resize(packedSize);

  std::string header;
  appendBigEndian(header, kSide);
  appendBigEndian(header, kSide);
  // The explicit length keeps the zero bytes, which would otherwise end the string early.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits per sample, RGB, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", packed);
  appendChunk(png, "IEND", {});
  return png;
}

std::string base64(const std::string& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // The cast to unsigned keeps bytes from 0x80 up from spreading sign bits over the group. A
    // lone "M" gives "TQ==".
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (left > 2) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    out.push_back(left > 1 ? alphabet[(group >> 6) & 63] : '=');
    out.push_back(left > 2 ? alphabet[group & 63] : '=');
  }
  return out;
}

}  // namespace velmora::standin
