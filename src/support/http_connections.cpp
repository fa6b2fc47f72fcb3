#include "velmora/support/http_connections.hpp"

#include <atomic>

namespace velmora {

namespace {
std::atomic<bool> keepsConnections{false};
std::atomic<bool> resumesSessions{true};
}  // namespace

void setKeepsConnectionsBetweenCalls(bool keep) noexcept { keepsConnections = keep; }

bool keepsConnectionsBetweenCalls() noexcept { return keepsConnections; }

void setResumesTLSSessions(bool resume) noexcept { resumesSessions = resume; }

bool resumesTLSSessions() noexcept { return resumesSessions; }

}  // namespace velmora
