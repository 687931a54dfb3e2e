# One CTest test per row of a table of GoogleTest tests.

# dorvex_table_rows(TARGET SOURCE SUITE ROWS_MACRO name [TIMEOUT seconds]
#                   [LOCK resource] [TEST_LIST var]): one CTest test per
# row of a table of tests that SOURCE registers when the program starts
# (GoogleTest's RegisterTest), so a failing row is named by CTest itself.
# gtest_add_tests sees only TEST and TEST_F, and listing the tests would run
# Wine at build time, so the rows are read from the source as it reads
# tests: a `group("<group>", ...)` call, then its rows, each
# `Row{.name = "<row>"` (tests/support/rows.h registers them).
# Each becomes the test SUITE.<group>/<row>, the name GoogleTest gives it.
# The names read also go to <TARGET>_rows.h (ROWS_MACRO, one per line), so
# that the program can check it registers just those; TEST_LIST names a
# variable that receives the CTest names. The rows are written with
# designated initializers, so TARGET is built as C++20.
function(dorvex_table_rows target source suite)
  cmake_parse_arguments(T "" "LOCK;ROWS_MACRO;TIMEOUT;TEST_LIST" "" ${ARGN})
  set_target_properties(${target} PROPERTIES CXX_STANDARD 20)
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  file(READ "${source}" contents)
  set(space "[ \t\r\n]*")
  string(REGEX MATCHALL "group\\(${space}\"[^\"]*\"|Row{${space}\\.name${space}=${space}\"[^\"]*\""
         hits "${contents}")
  set(group "")
  set(rows "")
  set(tests "")
  foreach(hit IN LISTS hits)
    if(hit MATCHES "^group\\([ \t\r\n]*\"([^\"]*)\"")
      set(group "${CMAKE_MATCH_1}")
    elseif(hit MATCHES "^Row{${space}\\.name${space}=${space}\"([^\"]*)\"")
      set(row "${CMAKE_MATCH_1}")
      if(group STREQUAL "" OR NOT "${group}/${row}" MATCHES "^[A-Za-z0-9_]+/[A-Za-z0-9_]+$")
        message(FATAL_ERROR "${source}: row \"${row}\" of group \"${group}\": "
                            "groups and rows are named as C identifiers")
      endif()
      set(name "${suite}.${group}/${row}")
      if(name IN_LIST tests)
        message(FATAL_ERROR "${source}: two rows named ${group}/${row}")
      endif()
      add_test(NAME "${name}" COMMAND ${target} "--gtest_filter=${name}")
      list(APPEND tests "${name}")
      string(APPEND rows "${group}/${row}\\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}_rows.h"
       CONTENT "// Made by CMake from ${source}.\n#pragma once\n#define ${T_ROWS_MACRO} \"${rows}\"\n")
  # A row that GTEST_SKIP leaves is counted as skipped, never as passed.
  set_tests_properties(${tests} PROPERTIES FIXTURES_REQUIRED wine
                       SKIP_REGULAR_EXPRESSION "${DORVEX_GTEST_SKIPPED}")
  if(T_TIMEOUT)
    set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_LOCK)
    set_tests_properties(${tests} PROPERTIES RESOURCE_LOCK ${T_LOCK})
  endif()
  if(T_TEST_LIST)
    set(${T_TEST_LIST} ${tests} PARENT_SCOPE)
  endif()
endfunction()
