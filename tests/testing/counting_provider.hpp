#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/auth/authorization.hpp"

namespace velmora::testing {

// The host's own error, thrown by CountingProvider when told to refuse: tests check that it reaches
// the caller as it was thrown.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An authorization provider that hands out one fixed credential and records every call the library
// makes on it. Safe to call from several threads at once.
class CountingProvider : public LLM::Authorization::AuthorizationProvider {
 public:
  explicit CountingProvider(LLM::Authorization credential = LLM::Authorization::apiKey("sk-test"))
      : credential_(std::move(credential)) {}

  // Counts the call, then throws HostError(*refusal) when a refusal is set.
  LLM::Authorization requestAuthorization() override;
  // Records the token, then throws HostError when told to refuse cost tokens.
  void submit(const std::string& costToken) override;
  // The library never asks for the quota: throws std::logic_error.
  LLM::Authorization::Quota checkRemainingQuota() override;
  void markAuthorizationForReuse(const LLM::Authorization& authorization) noexcept override;

  void refuseWith(std::optional<std::string> message);
  // Makes submit(costToken:) record the token, then throw HostError(*message).
  void refuseCostTokensWith(std::optional<std::string> message);

  int authorizationRequests() const noexcept { return authorizationRequests_.load(); }
  std::vector<std::string> costTokens() const;
  std::vector<LLM::Authorization> reused() const;

 private:
  const LLM::Authorization credential_;
  std::atomic<int> authorizationRequests_{0};
  mutable std::mutex mutex_;
  std::optional<std::string> refusal_;
  std::optional<std::string> costTokenRefusal_;
  std::vector<std::string> costTokens_;
  std::vector<LLM::Authorization> reused_;
};

}  // namespace velmora::testing
