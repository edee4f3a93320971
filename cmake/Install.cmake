# Install rules, the pkg-config file, the CMake package and the Debian package.
# Included at the end of the top-level CMakeLists.txt, when every target exists.
#
# Components: Runtime (programs, desktop entries, icons, manual pages),
# Library (libVCETHW.so.1) and Development (header, namelink, vcethw.pc, CMake
# package). CPack puts them into one Debian package: settings loads the library
# by its development name libVCETHW.so, so that link must come with the programs.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KVQ_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KVQ_DEB_NAME kvq7720)
set(KVQ_DEB_RELEASE 1)
set(KVQ_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KVQ_DEB_NAME})
set(KVQ_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VCETHW)
get_target_property(KVQ_LIB_VERSION VCETHW VERSION)

# Directories made by the install get the usual modes whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The programs. The build runs them in place through an $ORIGIN run path;
# installed, they find libVCETHW where the loader looks anyway, so the copies
# lose their run path. They are installed as files rather than as targets:
# CMake pads the build-tree run path of an installed target with an empty
# entry, which the loader reads as the current folder.
set(KVQ_PROGRAMS)
foreach(program IN ITEMS settings outpad board-emulator kvqctl kvq-bridge)
  if(TARGET ${program})
    list(APPEND KVQ_PROGRAMS ${program})
  endif()
endforeach()
foreach(program IN LISTS KVQ_PROGRAMS)
  install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  install(CODE "
    set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\")
    file(RPATH_REMOVE FILE \"\${installed}\")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"\${installed}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT Runtime)
endforeach()

# The library and its header, in include/vcethw/ beside other projects' headers.
# No run path for the library: the one qt_standard_project_setup() gives every
# target by default would also pad the build tree's copy with empty entries
# (the current folder) to make room for itself.
set_target_properties(VCETHW PROPERTIES INSTALL_RPATH "")
install(TARGETS VCETHW
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Library NAMELINK_COMPONENT Development)
install(FILES ${CMAKE_SOURCE_DIR}/vcethw/vcethw.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vcethw COMPONENT Development)

# The CMake package: find_package(VCETHW) gives VCETHW::VCETHW. The imported
# target is written by hand: an exported one would carry the build's private
# link items (the warnings target) along.
get_target_property(KVQ_LIB_SOVERSION VCETHW SOVERSION)
set(KVQ_LIB_FILE libVCETHW.so.${KVQ_LIB_VERSION})
set(KVQ_LIB_SONAME libVCETHW.so.${KVQ_LIB_SOVERSION})
set(KVQ_CONFIG_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(KVQ_CONFIG_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vcethw)
configure_package_config_file(${KVQ_PACKAGING_DIR}/VCETHWConfig.cmake.in
    ${CMAKE_BINARY_DIR}/packaging/VCETHWConfig.cmake
    INSTALL_DESTINATION ${KVQ_CMAKEDIR}
    PATH_VARS KVQ_CONFIG_LIBDIR KVQ_CONFIG_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/VCETHWConfigVersion.cmake
    VERSION ${KVQ_LIB_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/VCETHWConfig.cmake
              ${CMAKE_BINARY_DIR}/packaging/VCETHWConfigVersion.cmake
    DESTINATION ${KVQ_CMAKEDIR} COMPONENT Development)

# vcethw.pc names absolute folders, so it is written at install time, when the
# prefix (cmake --install --prefix, or CPack's /usr) is known.
set(KVQ_PC_FILE ${CMAKE_BINARY_DIR}/packaging/vcethw.pc)
install(CODE "
  set(KVQ_LIB_VERSION \"${KVQ_LIB_VERSION}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  configure_file(\"${KVQ_PACKAGING_DIR}/vcethw.pc.in\" \"${KVQ_PC_FILE}\" @ONLY)"
    COMPONENT Development)
install(FILES ${KVQ_PC_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# Desktop entries, the AppStream description and the icons.
install(FILES ${KVQ_PACKAGING_DIR}/org.kvq7720.Settings.desktop
              ${KVQ_PACKAGING_DIR}/org.kvq7720.Outpad.desktop
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT Runtime)
install(FILES ${KVQ_PACKAGING_DIR}/org.kvq7720.Settings.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo COMPONENT Runtime)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/icons/hicolor
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons COMPONENT Runtime)

# Manual pages and the changelog are compressed the way Debian ships them
# (gzip -n: no name or time stamp, so the bytes do not change between builds).
find_program(KVQ_GZIP gzip REQUIRED)
set(KVQ_COMPRESSED)
foreach(page IN LISTS KVQ_PROGRAMS)
  set(out ${CMAKE_BINARY_DIR}/packaging/man/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
      COMMAND ${KVQ_GZIP} -9nc ${KVQ_PACKAGING_DIR}/man/${page}.1 > ${out}
      DEPENDS ${KVQ_PACKAGING_DIR}/man/${page}.1
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/man
      VERBATIM)
  list(APPEND KVQ_COMPRESSED ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
endforeach()
set(KVQ_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${KVQ_CHANGELOG}
    COMMAND ${KVQ_GZIP} -9nc ${KVQ_PACKAGING_DIR}/changelog > ${KVQ_CHANGELOG}
    DEPENDS ${KVQ_PACKAGING_DIR}/changelog
    VERBATIM)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/man)
add_custom_target(package_docs ALL DEPENDS ${KVQ_COMPRESSED} ${KVQ_CHANGELOG})

install(FILES ${KVQ_CHANGELOG} ${KVQ_PACKAGING_DIR}/copyright
    DESTINATION ${KVQ_DOCDIR} COMPONENT Runtime)
if(TARGET kvqctl)
  install(FILES ${KVQ_PACKAGING_DIR}/bash-completion/kvqctl
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT Runtime)
endif()

# The bridge's systemd unit (not enabled: it waits for its configuration) and
# an example configuration.
if(TARGET kvq-bridge)
  install(FILES ${KVQ_PACKAGING_DIR}/systemd/kvq-bridge.service
      DESTINATION lib/systemd/system COMPONENT Runtime)
  install(FILES ${KVQ_PACKAGING_DIR}/kvq-bridge.toml
      DESTINATION ${KVQ_DOCDIR}/examples COMPONENT Runtime)
endif()

# Everything the install rules take from the build, so that a packaging run
# builds only this (scripts/package.sh) and not the tests.
add_custom_target(package_files)
add_dependencies(package_files ${KVQ_PROGRAMS} VCETHW package_docs)

# The Debian package. The changelog's newest entry should name this version;
# a version bump without one only warns, so that the build goes on.
set(KVQ_DEB_VERSION ${PROJECT_VERSION}-${KVQ_DEB_RELEASE})
file(STRINGS ${KVQ_PACKAGING_DIR}/changelog KVQ_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT KVQ_CHANGELOG_TOP MATCHES "^${KVQ_DEB_NAME} \\(${KVQ_DEB_VERSION}\\) ")
  message(WARNING "packaging/changelog: the newest entry is not ${KVQ_DEB_NAME} ${KVQ_DEB_VERSION}: "
                  "add an entry for this version")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KVQ_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KVQ-7720 software developers <kvq7720-software@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "setup guide, output sample and library for the KVQ-7720 board")
# One list item a line (no semicolons inside).
set(KVQ_DESCRIPTION
    "Desktop software for the KVQ-7720, a small Ethernet board with eight"
    "isolated digital outputs:"
    " - settings, a setup guide that shows the board and explains its parts,"
    "   connects to a board and changes its IP address, mask and gateway"
    " - outpad, a sample program that sets the board's eight outputs"
    " - board-emulator, one board as a Modbus/TCP server on loopback")
if(TARGET kvqctl)
  list(APPEND KVQ_DESCRIPTION " - kvqctl, a command-line tool that reads, writes and sets up boards")
endif()
if(TARGET kvq-bridge)
  list(APPEND KVQ_DESCRIPTION " - kvq-bridge, a daemon that serves boards on an MQTT broker")
endif()
list(APPEND KVQ_DESCRIPTION " - libVCETHW, the device network library, for C and CMake projects")
list(JOIN KVQ_DESCRIPTION "\n" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KVQ_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the shared libraries the files link; the package's own
# libVCETHW is found in the build tree. The shlibs file makes the library known
# to other packages; the ldconfig trigger (which lintian asks for) comes on top
# of the ldconfig calls CPack writes into postinst and postrm.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KVQ_PACKAGING_DIR}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Qt finds no platform for the windows without its plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
