# project_add_test(<name> SOURCES <files...> LIBS <targets...> [QT | QT_CORE] [ENV <VAR=value...>])
#
# Builds one GoogleTest program and registers it with ctest. Every test runs
# with HOME, the XDG folders and WINEPREFIX pointed at a fresh temporary folder
# (see testsupport), so no test ever touches the real home.
# QT: the program gets a QApplication on the offscreen platform before the
# tests run; QT_CORE: a QCoreApplication, for code without widgets, whose test
# programs then link none.
function(project_add_test name)
  cmake_parse_arguments(ARG "QT;QT_CORE" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE testsupport_qtmain)
  elseif(ARG_QT_CORE)
    target_link_libraries(${name} PRIVATE testsupport_coremain)
  else()
    target_link_libraries(${name} PRIVATE testsupport_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TESTDATA_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR};TEST_BINARY_DIR=${CMAKE_BINARY_DIR};${ARG_ENV}"
    TIMEOUT 600)
endfunction()
