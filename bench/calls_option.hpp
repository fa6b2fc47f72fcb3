// The option of the whole-reply bench clients: "--calls N" at argv[at] (default 1 call), `at` moved
// past it.
#pragma once

#include <string>
#include <string_view>

namespace bench {

inline long callsOption(int argc, char** argv, int& at) {
  if (at + 1 >= argc || std::string_view(argv[at]) != "--calls") return 1;
  at += 2;
  return std::stol(argv[at - 1]);
}

}  // namespace bench
