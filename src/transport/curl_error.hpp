#pragma once

#include <curl/curl.h>

#include "velmora/support/url_error.hpp"

namespace velmora::detail {

// The URLError for a failed libcurl transfer; the detail is libcurl's error buffer, or its generic
// text for the code when the buffer is empty. `osError` is the errno libcurl saw (CURLINFO_OS_ERRNO):
// a process out of file descriptors is told so, whatever libcurl made of it.
URLError urlErrorFor(CURLcode code, const char* errorBuffer, int osError = 0);

}  // namespace velmora::detail
