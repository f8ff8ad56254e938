# What `cmake --install` puts in place for programs that embed the player: the player library and
# the SDL sound device, their public headers under include/pelvoxa, a CMake package
# (find_package(pelvoxa_player) gives pelvoxa::player and pelvoxa::sdl_audio), pkg-config files, and xmtool and intro-capture with their manual pages.
include(CMakePackageConfigHelpers)

set(PELVOXA_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pelvoxa_player)

set_target_properties(player PROPERTIES OUTPUT_NAME pelvoxa_player EXPORT_NAME player)
set_target_properties(sdl_audio PROPERTIES OUTPUT_NAME pelvoxa_sdl_audio EXPORT_NAME sdl_audio)

install(TARGETS player sdl_audio EXPORT pelvoxa_player_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
file(GLOB PELVOXA_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/pelvoxa/*.h)
install(FILES ${PELVOXA_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pelvoxa)

install(EXPORT pelvoxa_player_targets NAMESPACE pelvoxa:: DESTINATION ${PELVOXA_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pelvoxa_player-config.cmake.in
                              ${PROJECT_BINARY_DIR}/pelvoxa_player-config.cmake
                              INSTALL_DESTINATION ${PELVOXA_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pelvoxa_player-config-version.cmake
                                 VERSION ${PELVOXA_PLAYER_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pelvoxa_player-config.cmake
              ${PROJECT_BINARY_DIR}/pelvoxa_player-config-version.cmake
        DESTINATION ${PELVOXA_PACKAGE_DIR})

foreach(module pelvoxa_player pelvoxa_sdl_audio)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${module}.pc.in ${PROJECT_BINARY_DIR}/${module}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${module}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The command-line programs with their manual pages.
foreach(program xmtool intro-capture)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
