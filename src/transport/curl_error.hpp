#pragma once

#include <curl/curl.h>

#include "velmora/support/url_error.hpp"

namespace velmora::detail {

// The URLError for a failed libcurl transfer; the detail is libcurl's error buffer, or its generic
// text for the code when the buffer is empty.
URLError urlErrorFor(CURLcode code, const char* errorBuffer);

}  // namespace velmora::detail
