# guide_add_test(NAME SOURCES src... [LIBS lib...] [ENV VAR=VALUE...] [TIMEOUT s])
# A Qt Test executable registered with CTest, run headless on a 1024x768
# offscreen screen without window frames (ENV entries come later and win).
function(guide_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  qt_add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                                           BUILD_RPATH "${CMAKE_BINARY_DIR}/bin")
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_SOURCE_DIR}/tests/screen1024.json;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg;QT_QPA_OFFSCREEN_NO_GLX=1;GUIDE_BIN_DIR=${CMAKE_BINARY_DIR}/bin;GUIDE_SOURCE_DIR=${CMAKE_SOURCE_DIR};${T_ENV}")
endfunction()
