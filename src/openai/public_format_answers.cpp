#include "openai/public_format_answers.hpp"

#include <mutex>
#include <set>
#include <string>

namespace velmora::detail {

namespace {

// Created when the library loads: the loop thread asks it, also while the process exits.
std::mutex mutex;
std::set<std::string> publicFormatBases;

std::string baseAddressOf(const URL& endpoint) {
  const std::string& text = endpoint.string();
  return text.substr(0, text.rfind("/v1/"));
}

}  // namespace

bool answeredInPublicFormat(const URL& endpoint) {
  std::lock_guard lock(mutex);
  return !publicFormatBases.empty() && publicFormatBases.contains(baseAddressOf(endpoint));
}

void rememberPublicFormatAnswer(const URL& endpoint) {
  std::lock_guard lock(mutex);
  publicFormatBases.insert(baseAddressOf(endpoint));
}

void forgetPublicFormatAnswers() {
  std::lock_guard lock(mutex);
  publicFormatBases.clear();
}

}  // namespace velmora::detail
