# guide_add_test(NAME [CHECK_LEAKS] SOURCES src... [LIBS lib...] [ENV VAR=VALUE...] [TIMEOUT s])
# A Qt Test executable registered with CTest, run headless on a 1024x768
# offscreen screen without window frames (ENV entries come later and win).
#
# CHECK_LEAKS marks a test that opens no window (library, emulator, parsers,
# faults): in a sanitizer build LeakSanitizer checks it, with suppressions
# for third-party code only (tests/lsan.supp). Tests with windows run
# without it, as Qt's windowing keeps one-time allocations until exit.
function(guide_add_test name)
  cmake_parse_arguments(T "CHECK_LEAKS" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  qt_add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                                           BUILD_RPATH "${CMAKE_BINARY_DIR}/bin")
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_SOURCE_DIR}/tests/screen1024.json"
          "XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg" "QT_QPA_OFFSCREEN_NO_GLX=1"
          "GUIDE_BIN_DIR=${CMAKE_BINARY_DIR}/bin" "GUIDE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(GUIDE_SANITIZE)
    # The emulator that a test starts inherits these, so its leaks count too.
    if(T_CHECK_LEAKS)
      list(APPEND env "ASAN_OPTIONS=detect_leaks=1"
                      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
    else()
      list(APPEND env "ASAN_OPTIONS=detect_leaks=0")
    endif()
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env};${T_ENV}")
endfunction()
