# Compiler settings for the project's own targets (never forced on a host that adds us as a subproject).
include(GNUInstallDirs)

if(VELMORA_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VELMORA_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VELMORA_SANITIZER STREQUAL "fuzzer")
  # Coverage for libFuzzer across the whole library, not only the fuzz programs.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELMORA_SANITIZER=fuzzer needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT VELMORA_SANITIZER STREQUAL "")
  message(FATAL_ERROR "VELMORA_SANITIZER must be empty, thread, address or fuzzer")
endif()

# Warnings on (and errors, when VELMORA_WERROR) for a target of this project. Source paths in logged
# lines (__FILE__) are relative to the source tree, without the build machine's folders.
function(velmora_project_target target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
      "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
    if(VELMORA_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# With VELMORA_PRECOMPILE_HEADERS, the third-party and standard headers that most of a target's sources
# include (nlohmann/json alone is a few seconds of each) are compiled once for the target.
set(velmora_precompiled_headers <nlohmann/json.hpp> <spdlog/logger.h>
  <algorithm> <atomic> <chrono> <condition_variable> <exception> <filesystem> <fstream> <functional>
  <future> <map> <memory> <mutex> <optional> <sstream> <stdexcept> <string> <string_view> <thread>
  <utility> <variant> <vector>)
function(velmora_precompile_headers target)  # target, extra headers...
  if(VELMORA_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} PRIVATE ${velmora_precompiled_headers} ${ARGN})
  endif()
endfunction()
