#pragma once

#include <memory>
#include <vector>

namespace velmora::detail {

// One receive of the transfer loop, during which the streams it feeds do not wake their consumers
// element by element: a consumer asleep in next() is woken once, when the batch ends, and then takes
// everything that arrived at once. Opened on a thread's stack; while one is open on the thread, an
// inner one changes nothing.
class HandoverBatch {
 public:
  // What a batch wakes when it ends.
  class Sleeper {
   public:
    virtual void wake() noexcept = 0;

   protected:
    ~Sleeper() = default;
  };

  HandoverBatch() noexcept;
  ~HandoverBatch();
  HandoverBatch(const HandoverBatch&) = delete;
  HandoverBatch& operator=(const HandoverBatch&) = delete;

  // The batch open on this thread, or null.
  static HandoverBatch* current() noexcept;

  // Wakes `sleeper` when the batch ends (if it still exists then). False when it could not be noted:
  // the caller wakes it at once instead.
  bool defer(std::weak_ptr<Sleeper> sleeper) noexcept;

 private:
  bool outermost_;
  std::vector<std::weak_ptr<Sleeper>> sleepers_;
};

}  // namespace velmora::detail
