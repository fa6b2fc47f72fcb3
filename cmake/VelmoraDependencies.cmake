# Every dependency is a Debian package (scripts/setup installs them).
find_package(Threads REQUIRED)
find_package(CURL 7.88 REQUIRED)                  # FindCURL module: CURL::libcurl
find_package(nlohmann_json 3.11 CONFIG REQUIRED)
find_package(fmt 9 CONFIG REQUIRED)
find_package(spdlog 1.10 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)        # re2.pc says 0.0.0: no version
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET GLOBAL libutf8proc)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
