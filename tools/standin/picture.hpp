#pragma once

#include <string>

namespace velmora::standin {

// The stand-in's picture, a 64x64 lighthouse at dusk, as the PNG file of drawing step `step` of
// `steps` (1-based): coarse blocks at first, every pixel at the last step, the way partial images
// sharpen.
std::string picturePNG(int step, int steps);

// Standard Base64 with padding.
std::string base64(const std::string& bytes);

}  // namespace velmora::standin
