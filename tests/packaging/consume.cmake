# Builds and runs tests/packaging/consumer against the library, as a ctest (cmake -P):
#   MODE=install       cmake --install BUILD_DIR into a fresh prefix under WORK_DIR, then find_package
#   MODE=subdirectory  the source tree SOURCE_DIR as a subproject (add_subdirectory)
#   MODE=pkgconfig     installed as for MODE=install, then consumer.cpp compiled with the flags of
#                      `pkg-config --cflags --libs velmora` alone
# Also given: WORK_DIR (emptied first), GENERATOR, CXX_COMPILER, JOBS.
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGV " " command)
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
if(MODE STREQUAL "install" OR MODE STREQUAL "pkgconfig")
  run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
  if(EXISTS "${WORK_DIR}/prefix/include/velmora/support/json_optional.hpp")
    message(FATAL_ERROR "a header that only the library's sources use was installed")
  endif()
  # The tool's man page and completions, where man, bash-completion and zsh look under a prefix.
  if(EXISTS "${WORK_DIR}/prefix/bin/velmora")
    foreach(file IN ITEMS share/man/man1/velmora.1 share/bash-completion/completions/velmora
                          share/zsh/site-functions/_velmora)
      if(NOT EXISTS "${WORK_DIR}/prefix/${file}")
        message(FATAL_ERROR "the velmora tool was installed without ${file}")
      endif()
    endforeach()
  endif()
  set(how "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix")
elseif(MODE STREQUAL "subdirectory")
  set(how "-DVELMORA_SOURCE_DIR=${SOURCE_DIR}")
else()
  message(FATAL_ERROR "MODE must be install, subdirectory or pkgconfig")
endif()

if(MODE STREQUAL "pkgconfig")
  file(GLOB_RECURSE pc_file "${WORK_DIR}/prefix/*/velmora.pc")
  if(NOT pc_file)
    message(FATAL_ERROR "no velmora.pc was installed")
  endif()
  get_filename_component(pc_dir "${pc_file}" DIRECTORY)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${pc_dir}" pkg-config --cflags --libs velmora
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know velmora (${result})")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  file(MAKE_DIRECTORY "${WORK_DIR}/build")
  run("${CXX_COMPILER}" -std=c++20 "${SOURCE_DIR}/tests/packaging/consumer/consumer.cpp" ${flags}
      -o "${WORK_DIR}/build/consumer")
  run("${WORK_DIR}/build/consumer")
  return()
endif()

run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/packaging/consumer" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "${how}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/build" --parallel "${JOBS}")
run("${WORK_DIR}/build/consumer")
