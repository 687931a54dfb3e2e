# The Wine prefixes of a test run: the default prefix for the unit tests,
# and DORVEX_WINE_SLOT_COUNT slot prefixes for the end-to-end tests, one per
# test running at a time. Writes
#   build/wine-prefixes.sh   where they are, for the scripts in cmake/;
#   build/wine-slots.json    CTest's resources file: one resource "wineprefix"
#                            with one slot per prefix (ctest --resource-spec-file).
#
# An end-to-end test mostly waits (the run's own pauses), so the slots need
# not be bounded by the cores: two per core, at least 8, at most 16 (each
# prefix is a copy of about 650 MB). README.md ("How the tests run") has
# the figures measured with other counts.
set(DORVEX_WINE_SLOTS "" CACHE STRING
    "Number of Wine prefix slots for end-to-end tests (empty: chosen from the machine)")
if(DORVEX_WINE_SLOTS)
  set(DORVEX_WINE_SLOT_COUNT ${DORVEX_WINE_SLOTS})
else()
  # nproc follows the CPU affinity (taskset), which CMake's own query does not.
  execute_process(COMMAND nproc OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed)
  if(failed OR NOT cores MATCHES "^[0-9]+$")
    cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  math(EXPR DORVEX_WINE_SLOT_COUNT "2 * ${cores}")
  if(DORVEX_WINE_SLOT_COUNT LESS 8)
    set(DORVEX_WINE_SLOT_COUNT 8)
  elseif(DORVEX_WINE_SLOT_COUNT GREATER 16)
    set(DORVEX_WINE_SLOT_COUNT 16)
  endif()
endif()
if(NOT DORVEX_WINE_SLOT_COUNT MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "DORVEX_WINE_SLOTS must be a positive number, not '${DORVEX_WINE_SLOTS}'")
endif()
set(DORVEX_WINE_SLOT_ROOT "${CMAKE_BINARY_DIR}/wineprefixes")
set(DORVEX_WINE_PREFIXES "${CMAKE_BINARY_DIR}/wine-prefixes.sh")
set(DORVEX_RESOURCE_SPEC "${CMAKE_BINARY_DIR}/wine-slots.json")
configure_file("${PROJECT_SOURCE_DIR}/cmake/wine-prefixes.sh.in" "${DORVEX_WINE_PREFIXES}" @ONLY)

set(ids "")
math(EXPR last "${DORVEX_WINE_SLOT_COUNT} - 1")
foreach(k RANGE ${last})
  if(ids)
    string(APPEND ids ",\n")
  endif()
  string(APPEND ids "        {\"id\": \"${k}\", \"slots\": 1}")
endforeach()
file(CONFIGURE OUTPUT "${DORVEX_RESOURCE_SPEC}" CONTENT [=[{
  "version": {"major": 1, "minor": 0},
  "local": [
    {
      "wineprefix": [
@ids@
      ]
    }
  ]
}
]=] @ONLY)
message(STATUS "Wine prefix slots for end-to-end tests: ${DORVEX_WINE_SLOT_COUNT}")
