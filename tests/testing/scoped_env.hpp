#pragma once

#include <optional>
#include <string>

namespace velmora::testing {

// Sets (or, with no value, unsets) an environment variable for the life of the object, then puts the
// previous state back. Tests that use it must not run the variable's readers on other threads.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace velmora::testing
