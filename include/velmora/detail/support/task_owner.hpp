#pragma once

namespace velmora::detail {

// What every handle of one Task shares: the running work and its thread (src/support/task.cpp).
class TaskOwner;

}  // namespace velmora::detail
