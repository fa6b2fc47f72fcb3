# Every dependency is a Debian package (scripts/setup installs them).
find_package(Threads REQUIRED)
find_package(CURL 7.88 REQUIRED)                  # FindCURL module: CURL::libcurl
find_package(OpenSSL 1.1 REQUIRED)                # libcurl's TLS library: the trust store is built once
find_package(nlohmann_json 3.11 CONFIG REQUIRED)
find_package(fmt 9 CONFIG REQUIRED)
find_package(spdlog 1.10 CONFIG REQUIRED)
find_package(simdjson 3 CONFIG REQUIRED)          # the streamed events' hot path
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)        # re2.pc says 0.0.0: no version
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET GLOBAL libutf8proc)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)

# The tests' local server, the stand-in server and the benchmarks' TLS server are built on cpp-httplib
# (a compiled .so on Debian that needs the defines its pkg-config file adds).
if(VELMORA_BUILD_TESTS OR VELMORA_BUILD_TOOLS OR VELMORA_BUILD_BENCH)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib>=0.11)
endif()
