# libqbxflash: the api layer and all it uses in one shared library, whose
# only exported names are the API's (the headers' QBXFLASH_API, and the
# version script for what the standard library's headers would export).
include(CMakePackageConfigHelpers)

# The api layer's objects all go in; the layers below give what they use.
add_library(libqbxflash SHARED $<TARGET_OBJECTS:qbx_api>)
target_link_libraries(libqbxflash PRIVATE qbx_api)
target_include_directories(libqbxflash PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set(QBX_LIBRARY_MAP ${PROJECT_SOURCE_DIR}/cmake/libqbxflash.map)
target_link_options(libqbxflash PRIVATE -Wl,--version-script=${QBX_LIBRARY_MAP} -Wl,--no-undefined)
set_target_properties(libqbxflash PROPERTIES
  OUTPUT_NAME qbxflash
  EXPORT_NAME qbxflash
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS ${QBX_LIBRARY_MAP})
add_library(qbxflash::qbxflash ALIAS libqbxflash)

# All of it is the component "library", which `cmake --install --component
# library` installs alone.
install(TARGETS libqbxflash EXPORT qbxflashTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
install(DIRECTORY include/qbxflash DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library)

set(QBX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qbxflash)
install(EXPORT qbxflashTargets NAMESPACE qbxflash:: FILE qbxflashTargets.cmake DESTINATION ${QBX_CMAKE_DIR}
  COMPONENT library)
configure_package_config_file(cmake/qbxflashConfig.cmake.in ${PROJECT_BINARY_DIR}/qbxflashConfig.cmake
  INSTALL_DESTINATION ${QBX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qbxflashConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qbxflashConfig.cmake ${PROJECT_BINARY_DIR}/qbxflashConfigVersion.cmake
  DESTINATION ${QBX_CMAKE_DIR} COMPONENT library)

# The .pc file names the prefix the install is given (a staging prefix,
# the package's /usr), which is known only when it runs.
set(QBX_PREFIX "@QBX_PREFIX@")  # left for the install to fill in
configure_file(cmake/qbxflash.pc.in ${PROJECT_BINARY_DIR}/qbxflash.pc.in @ONLY)
set(QBX_PC_INSTALLED "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/qbxflash.pc")
install(CODE "
  file(READ \"${PROJECT_BINARY_DIR}/qbxflash.pc.in\" pc)
  string(REPLACE \"@QBX_PREFIX@\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
  message(STATUS \"Installing: ${QBX_PC_INSTALLED}\")
  file(WRITE \"${QBX_PC_INSTALLED}\" \"\${pc}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"${QBX_PC_INSTALLED}\")" COMPONENT library)
