# Builds and runs tests/packaging/consumer against the library, as a ctest (cmake -P):
#   MODE=install       cmake --install BUILD_DIR into a fresh prefix under WORK_DIR, then find_package
#   MODE=subdirectory  the source tree SOURCE_DIR as a subproject (add_subdirectory)
# Also given: WORK_DIR (emptied first), GENERATOR, CXX_COMPILER, JOBS.
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGV " " command)
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
if(MODE STREQUAL "install")
  run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
  if(EXISTS "${WORK_DIR}/prefix/include/velmora/support/json_optional.hpp")
    message(FATAL_ERROR "a header that only the library's sources use was installed")
  endif()
  set(how "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix")
elseif(MODE STREQUAL "subdirectory")
  set(how "-DVELMORA_SOURCE_DIR=${SOURCE_DIR}")
else()
  message(FATAL_ERROR "MODE must be install or subdirectory")
endif()

run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/packaging/consumer" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "${how}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/build" --parallel "${JOBS}")
run("${WORK_DIR}/build/consumer")
