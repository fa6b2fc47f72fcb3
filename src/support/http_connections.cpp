#include "velmora/support/http_connections.hpp"

#include <atomic>

namespace velmora {

namespace {
std::atomic<bool> keepsConnections{false};
std::atomic<bool> resumesSessions{true};
std::atomic<bool> speaksHTTP2{true};
std::atomic<bool> waitsForConnections{true};
}  // namespace

void setKeepsConnectionsBetweenCalls(bool keep) noexcept { keepsConnections = keep; }

bool keepsConnectionsBetweenCalls() noexcept { return keepsConnections; }

void setResumesTLSSessions(bool resume) noexcept { resumesSessions = resume; }

bool resumesTLSSessions() noexcept { return resumesSessions; }

void setUsesHTTP2(bool use) noexcept { speaksHTTP2 = use; }

bool usesHTTP2() noexcept { return speaksHTTP2; }

void setWaitsForHTTP2Connections(bool wait) noexcept { waitsForConnections = wait; }

bool waitsForHTTP2Connections() noexcept { return waitsForConnections; }

}  // namespace velmora
