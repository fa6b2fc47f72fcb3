include(CMakePackageConfigHelpers)

install(TARGETS velmora EXPORT velmoraTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/velmora DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT velmoraTargets NAMESPACE velmora:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velmora)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velmoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/velmoraConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velmora)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velmoraConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velmoraConfig.cmake ${PROJECT_BINARY_DIR}/velmoraConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velmora)

# pkg-config: velmora.pc, relocatable (its prefix is found from where it lies). The libraries the
# library links privately are Requires.private of a shared build; a static one needs them at every
# link, so there they are plain Requires.
set(velmora_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH velmora_pc_prefix "/${velmora_pc_dir}" "/")
string(REGEX REPLACE "/$" "" velmora_pc_prefix "${velmora_pc_prefix}")
set(velmora_pc_private "libcurl libssl libcrypto simdjson re2 libutf8proc libsecret-1")
if(BUILD_SHARED_LIBS)
  set(velmora_pc_requires "nlohmann_json spdlog")
  set(velmora_pc_requires_private "${velmora_pc_private}")
else()
  set(velmora_pc_requires "nlohmann_json spdlog ${velmora_pc_private}")
  set(velmora_pc_requires_private "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/velmora.pc.in ${PROJECT_BINARY_DIR}/velmora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velmora.pc DESTINATION ${velmora_pc_dir})
