#pragma once

namespace velmora::detail {

// The reusable state of one stream's line decoding.
class EventLineScanner {};

}  // namespace velmora::detail
