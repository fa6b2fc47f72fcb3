#include "transport/curl_handles.hpp"

#include "transport/curl_error.hpp"

namespace velmora::detail {

void initializeCurl() {
  // Thread-safe in this libcurl; the function-local static makes it once per process. No matching
  // curl_global_cleanup: the process's end releases everything, and cleanup at exit would race
  // with late users.
  static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialized != CURLE_OK) throw urlErrorFor(initialized, nullptr);
}

}  // namespace velmora::detail
