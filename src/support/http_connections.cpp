/*
 * Holds one process-wide atomic flag, initially false, for keeping connections between calls;
 * threads may share it.
 */
#include "velmora/support/http_connections.hpp"

#include <atomic>

namespace velmora {

namespace {
std::atomic<bool> keepsConnections{false};
}  // namespace

void setKeepsConnectionsBetweenCalls(bool keep) noexcept { keepsConnections = keep; }

bool keepsConnectionsBetweenCalls() noexcept { return keepsConnections; }

}  // namespace velmora
