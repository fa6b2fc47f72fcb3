/*
 * Gathers sleepers on the thread's outermost open batch and, when that batch is destroyed, wakes
 * those still alive.
 */
#include "velmora/detail/support/handover_batch.hpp"

#include <utility>

namespace velmora::detail {

namespace {
thread_local HandoverBatch* openBatch = nullptr;
}  // namespace

HandoverBatch::HandoverBatch() noexcept : outermost_(openBatch == nullptr) {
  if (outermost_) openBatch = this;
}

HandoverBatch::~HandoverBatch() {
  if (!outermost_) return;
  // Cleared before the wakes, so that code they run finds no open batch to add to while sleepers_
  // is iterated.
  openBatch = nullptr;
  for (auto& sleeper : sleepers_) {
    if (const auto awake = sleeper.lock()) awake->wake();
  }
}

HandoverBatch* HandoverBatch::current() noexcept { return openBatch; }

bool HandoverBatch::defer(std::weak_ptr<Sleeper> sleeper) noexcept {
  try {
    sleepers_.push_back(std::move(sleeper));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace velmora::detail
