#include "transport/call_policy.hpp"

#include <chrono>

namespace velmora::detail {

TransferSettings transferSettings(CallPolicy policy, bool bypassProxy) {
  TransferSettings settings;
  if (policy != CallPolicy::statusChecked) settings.idleTimeout = std::chrono::seconds(120);
  settings.bypassProxy = bypassProxy;
  return settings;
}

}  // namespace velmora::detail
