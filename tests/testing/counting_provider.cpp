/*
 * Plays the host's side of authorization for tests: hands out a fixed credential, keeps what the
 * caller passes back, and throws when told to. One mutex guards the refusals and the recorded
 * lists, while the request counter is atomic and is read without it. The list readers return
 * copies, which stay valid while further calls arrive.
 */
#include "testing/counting_provider.hpp"

namespace velmora::testing {

LLM::Authorization CountingProvider::requestAuthorization() {
  // Counted before the refusal check, so a refused request still shows in the count.
  ++authorizationRequests_;
  std::lock_guard lock(mutex_);
  if (refusal_) throw HostError(*refusal_);
  return credential_;
}

void CountingProvider::submit(const std::string& costToken) {
  std::lock_guard lock(mutex_);
  costTokens_.push_back(costToken);
  if (costTokenRefusal_) throw HostError(*costTokenRefusal_);
}

LLM::Authorization::Quota CountingProvider::checkRemainingQuota() {
  throw std::logic_error("the library must not ask for the quota");
}

void CountingProvider::markAuthorizationForReuse(const LLM::Authorization& authorization) noexcept {
  std::lock_guard lock(mutex_);
  reused_.push_back(authorization);
}

void CountingProvider::refuseWith(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(message);
}

void CountingProvider::refuseCostTokensWith(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  costTokenRefusal_ = std::move(message);
}

std::vector<std::string> CountingProvider::costTokens() const {
  std::lock_guard lock(mutex_);
  return costTokens_;
}

std::vector<LLM::Authorization> CountingProvider::reused() const {
  std::lock_guard lock(mutex_);
  return reused_;
}

}  // namespace velmora::testing
