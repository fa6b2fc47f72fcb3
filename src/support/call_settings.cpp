#include "velmora/support/call_settings.hpp"

#include "velmora/support/synchronized.hpp"

namespace velmora {

namespace {

// Constant-initialised and trivially destroyed: calls read it from any thread, also at exit.
constinit Synchronized<CallSettings> defaults;

}  // namespace

void setDefaultCallSettings(const CallSettings& settings) { defaults.store(settings); }

CallSettings defaultCallSettings() { return defaults.load(); }

}  // namespace velmora
