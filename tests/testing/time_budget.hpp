#pragma once

#include <chrono>

namespace velmora::testing {

// How long a test waits for something that must happen before it fails, sized for the slowest way the
// tests run: a sanitizer build (several times slower, its first calls far more) with many test
// programs side by side on a loaded machine. A budget is a bound on a hang, never a measurement
// (speed is measured in bench/), so a generous one costs nothing while the code works.
#ifdef VELMORA_TEST_SANITIZED
inline constexpr int budgetScale = 6;
#else
inline constexpr int budgetScale = 2;
#endif

template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> budget(std::chrono::duration<Rep, Period> duration) {
  return duration * budgetScale;
}

}  // namespace velmora::testing
