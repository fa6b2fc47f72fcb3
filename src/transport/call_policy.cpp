/*
 * Merges each setting on its own, so a call that gives only a deadline still takes the default
 * idle timeout and retry policy.
 */
#include "transport/call_policy.hpp"

#include <chrono>

namespace velmora::detail {

TransferSettings transferSettings(CallPolicy policy, bool bypassProxy, const CallSettings& call) {
  const auto defaults = defaultCallSettings();
  TransferSettings settings;
  settings.idleTimeout = call.inactivityTimeout ? call.inactivityTimeout : defaults.inactivityTimeout;
  // With no timeout from either source, statusChecked leaves this empty.
  if (!settings.idleTimeout && policy != CallPolicy::statusChecked) settings.idleTimeout = std::chrono::seconds(120);
  settings.deadline = call.deadline ? call.deadline : defaults.deadline;
  settings.retryPolicy = call.retryPolicy ? call.retryPolicy : defaults.retryPolicy;
  settings.bypassProxy = bypassProxy;
  return settings;
}

}  // namespace velmora::detail
