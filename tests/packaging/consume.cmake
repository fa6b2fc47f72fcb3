# Builds and runs tests/packaging/consumer against the library, as a ctest (cmake -P):
#   MODE=install       cmake --install BUILD_DIR into a fresh prefix under WORK_DIR, then find_package
#   MODE=subdirectory  the source tree SOURCE_DIR as a subproject (add_subdirectory), built as BUILD_DIR
#                      was, each library object whose compile command is BUILD_DIR's taken from there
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
  # The host builds as the built tree was built (its build type, flags and the library's settings), so
  # that each library source's compile command is the built tree's and its object can be taken from
  # there (reuse_objects.cmake); a command that differs is compiled.
  load_cache("${BUILD_DIR}" READ_WITH_PREFIX built_ CMAKE_BUILD_TYPE CMAKE_CXX_FLAGS VELMORA_WERROR
             VELMORA_BUNDLE_IDENTIFIER)
  string(TOUPPER "${built_CMAKE_BUILD_TYPE}" type)
  load_cache("${BUILD_DIR}" READ_WITH_PREFIX built_ CMAKE_CXX_FLAGS_${type})
  set(index "${WORK_DIR}/built-objects")
  file(MAKE_DIRECTORY "${index}")
  if(EXISTS "${BUILD_DIR}/compile_commands.json")
    file(READ "${BUILD_DIR}/compile_commands.json" commands)
    string(JSON count LENGTH "${commands}")
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON entry GET "${commands}" ${i})
      string(JSON directory GET "${entry}" directory)
      string(JSON file GET "${entry}" file)
      string(JSON command GET "${entry}" command)
      separate_arguments(arguments UNIX_COMMAND "${command}")
      list(FIND arguments "-o" at)
      if(at LESS 0)
        continue()
      endif()
      math(EXPR object_at "${at} + 1")
      list(GET arguments ${object_at} object)
      if(NOT object MATCHES "^CMakeFiles/velmora\\.dir/")
        continue()  # only the library's own objects
      endif()
      list(REMOVE_AT arguments ${object_at} ${at})
      string(MD5 key "${file}")
      file(WRITE "${index}/${key}.cmake"
           "set(built_command [==[${arguments}]==])\nset(built_object [==[${directory}/${object}]==])\n")
    endforeach()
  endif()
  # Through an initial cache, which keeps the launcher a list.
  file(WRITE "${WORK_DIR}/host.cmake" "
set(CMAKE_BUILD_TYPE [==[${built_CMAKE_BUILD_TYPE}]==] CACHE STRING \"\")
set(CMAKE_CXX_FLAGS [==[${built_CMAKE_CXX_FLAGS}]==] CACHE STRING \"\")
set(CMAKE_CXX_FLAGS_${type} [==[${built_CMAKE_CXX_FLAGS_${type}}]==] CACHE STRING \"\")
set(VELMORA_WERROR [==[${built_VELMORA_WERROR}]==] CACHE BOOL \"\")
set(VELMORA_BUNDLE_IDENTIFIER [==[${built_VELMORA_BUNDLE_IDENTIFIER}]==] CACHE STRING \"\")
set(CMAKE_CXX_COMPILER_LAUNCHER [==[${CMAKE_COMMAND};-DINDEX=${index};-P;${SOURCE_DIR}/tests/packaging/reuse_objects.cmake;--]==] CACHE STRING \"\")
")
  list(APPEND how -C "${WORK_DIR}/host.cmake")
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
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" ${how})
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/build" --parallel "${JOBS}")
if(MODE STREQUAL "subdirectory")
  file(GLOB built "${index}/*.cmake")
  file(GLOB reused "${index}/*.reused")
  list(LENGTH built built)
  list(LENGTH reused reused)
  message(STATUS "library objects taken from ${BUILD_DIR}: ${reused} of ${built}")
endif()
run("${WORK_DIR}/build/consumer")
