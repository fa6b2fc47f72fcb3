/*
 * Holds process-wide connection settings: four independent atomic flags, and a key exchange group
 * list guarded by a mutex because a string cannot be replaced atomically. A setter changes only
 * the stored value, which later getter calls return.
 */
#include "velmora/support/http_connections.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace velmora {

namespace {
std::atomic<bool> keepsConnections{false};
std::atomic<bool> resumesSessions{true};
std::atomic<bool> speaksHTTP2{true};
std::atomic<bool> waitsForConnections{true};

struct Groups {
  std::mutex mutex;
  std::string list;
};

// Never destroyed: calls may still be set up while the process exits.
Groups& keyExchangeGroups() {
  // Initialising a local static is thread-safe, so racing first calls share one object and one
  // mutex.
  static auto* const groups = new Groups();
  return *groups;
}
}  // namespace

void setKeepsConnectionsBetweenCalls(bool keep) noexcept { keepsConnections = keep; }

bool keepsConnectionsBetweenCalls() noexcept { return keepsConnections; }

void setResumesTLSSessions(bool resume) noexcept { resumesSessions = resume; }

bool resumesTLSSessions() noexcept { return resumesSessions; }

void setUsesHTTP2(bool use) noexcept { speaksHTTP2 = use; }

bool usesHTTP2() noexcept { return speaksHTTP2; }

void setWaitsForHTTP2Connections(bool wait) noexcept { waitsForConnections = wait; }

bool waitsForHTTP2Connections() noexcept { return waitsForConnections; }

void setTLSKeyExchangeGroups(std::string groups) {
  auto& current = keyExchangeGroups();
  std::lock_guard lock(current.mutex);
  current.list = std::move(groups);
}

std::string tlsKeyExchangeGroups() {
  auto& current = keyExchangeGroups();
  std::lock_guard lock(current.mutex);
  // The copy is made before the lock is released, so a later set cannot change what the caller
  // holds.
  return current.list;
}

}  // namespace velmora
