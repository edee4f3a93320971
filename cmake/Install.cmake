# Install rules: the programs under their installed names, the library with its
# pkg-config file and CMake package, desktop entries, icons, metainfo, manual
# pages, bash completion and the bridge's systemd unit and configuration.
# Included at the end of the top-level CMakeLists.txt, when every target exists.
# debian/ splits what this installs into the Debian packages (debian/*.install).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KVQ_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KVQ_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VCETHW)
get_target_property(KVQ_LIB_VERSION VCETHW VERSION)

# Directories made by the install get the usual modes whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The programs, as TARGET=INSTALLED_NAME: the build tree keeps the short names
# that its scripts and tests use; /usr/bin gets names with the product's
# prefix. The build runs them in place through an $ORIGIN run path;
# installed, they find libVCETHW where the loader looks anyway, so the copies
# lose their run path. They are installed as files rather than as targets:
# CMake pads the build-tree run path of an installed target with an empty
# entry, which the loader reads as the current folder.
set(KVQ_PROGRAM_NAMES settings=kvq-settings outpad=kvq-outpad board-emulator=kvq-emulator
                      kvqctl=kvqctl kvq-bridge=kvq-bridge kvq-finder=kvq-finder)
set(KVQ_PROGRAMS)
foreach(pair IN LISTS KVQ_PROGRAM_NAMES)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 program)
  list(GET pair 1 installed_name)
  if(NOT TARGET ${program})
    continue()
  endif()
  list(APPEND KVQ_PROGRAMS ${program})
  install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME ${installed_name} COMPONENT Runtime)
  install(CODE "
    set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${installed_name}\")
    file(RPATH_REMOVE FILE \"\${installed}\")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"\${installed}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT Runtime)
  # Manual pages carry the installed names too (left uncompressed: the
  # packages' dh_compress compresses them).
  if(EXISTS ${KVQ_PACKAGING_DIR}/man/${installed_name}.1)
    install(FILES ${KVQ_PACKAGING_DIR}/man/${installed_name}.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
  else()
    message(WARNING "packaging/man/${installed_name}.1 is missing: ${installed_name} installs without a manual page")
  endif()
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
# The API version (VERSION's library line): find_package(VCETHW 2.2) asks for
# VCN_SetLock. Every later version keeps the earlier calls (one soname), so a
# program that asks for 1 is served too.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/VCETHWConfigVersion.cmake
    VERSION ${KVQ_LIB_VERSION} COMPATIBILITY AnyNewerVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/VCETHWConfig.cmake
              ${CMAKE_BINARY_DIR}/packaging/VCETHWConfigVersion.cmake
    DESTINATION ${KVQ_CMAKEDIR} COMPONENT Development)

# vcethw.pc names absolute folders, so it is written at install time, when the
# prefix (cmake --install --prefix, or the package's /usr) is known.
set(KVQ_PC_FILE ${CMAKE_BINARY_DIR}/packaging/vcethw.pc)
install(CODE "
  set(KVQ_LIB_VERSION \"${KVQ_LIB_VERSION}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  configure_file(\"${KVQ_PACKAGING_DIR}/vcethw.pc.in\" \"${KVQ_PC_FILE}\" @ONLY)"
    COMPONENT Development)
install(FILES ${KVQ_PC_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# Desktop entries, AppStream descriptions and icons, one of each per program
# that has windows (packaging/org.kvq7720.<Name>.*).
foreach(pair IN ITEMS settings=Settings outpad=Outpad kvq-finder=Finder)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 program)
  list(GET pair 1 id)
  if(NOT TARGET ${program})
    continue()
  endif()
  install(FILES ${KVQ_PACKAGING_DIR}/org.kvq7720.${id}.desktop
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT Runtime)
  if(EXISTS ${KVQ_PACKAGING_DIR}/org.kvq7720.${id}.metainfo.xml)
    install(FILES ${KVQ_PACKAGING_DIR}/org.kvq7720.${id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo COMPONENT Runtime)
  endif()
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/icons/hicolor
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons COMPONENT Runtime)

if(TARGET kvqctl)
  install(FILES ${KVQ_PACKAGING_DIR}/bash-completion/kvqctl
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT Runtime)
endif()

# The bridge's systemd unit (left disabled: it serves the boards of its
# configuration, which starts out as an example) and that configuration, in
# the system's configuration folder (/etc for the /usr prefix).
if(TARGET kvq-bridge)
  install(FILES ${KVQ_PACKAGING_DIR}/systemd/kvq-bridge.service
      DESTINATION lib/systemd/system COMPONENT Runtime)
  install(FILES ${KVQ_PACKAGING_DIR}/kvq-bridge.toml
      DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/kvq-bridge COMPONENT Runtime)
endif()
