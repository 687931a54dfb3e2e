# Lays out the test kit for real Windows and packs it (cmake -P, from
# tests/CMakeLists.txt): OUT/Dorvex-<identity>-win32-tests.zip, one top
# folder holding run-tests.cmd, bin\ (the test programs, our DLLs, the
# runtime DLLs and the fixture programs they start) and fixtures\; its
# name in STAMP. PROGRAMS: the test programs' paths, FILES: what goes into
# bin\ beside them, FIXTURES: the fixtures folder; lists joined by "|".
file(STRINGS "${IDENTITY}" VERSION LIMIT_COUNT 1)
set(NAME "Dorvex-${VERSION}-win32-tests")
file(GLOB earlier "${OUT}/Dorvex-*-win32-tests.zip")
if(earlier)
  file(REMOVE ${earlier})
endif()
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
string(REPLACE "|" ";" FILES "${FILES}")
set(folder "${STAGE}/${NAME}")
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${folder}/bin")
file(COPY ${PROGRAMS} ${FILES} DESTINATION "${folder}/bin")
file(COPY "${FIXTURES}" DESTINATION "${folder}")

set(names "")
foreach(p ${PROGRAMS})
  get_filename_component(n "${p}" NAME_WE)
  string(APPEND names " ${n}")
endforeach()
# Each program alone, its output and its result beside it; no program may
# stop at a question (an error box of Windows' own included).
set(script [=[
@echo off
rem Runs each test program of Dorvex in bin\, one after another. Each
rem program's output goes to bin\<program>.output.txt and its result to
rem bin\<program>.result.txt; the last line reads "N passed, N failed".
setlocal
set passed=0
set failed=0
pushd "%~dp0bin"
for %%p in (@NAMES@) do call :one %%p
popd
echo %passed% passed, %failed% failed
if %failed% neq 0 exit /b 1
exit /b 0

:one
echo %~1
"%~1.exe" < NUL > "%~1.output.txt" 2>&1
if %errorlevel% equ 0 (
  set /a passed+=1
  echo passed> "%~1.result.txt"
) else (
  set /a failed+=1
  echo failed, exit code %errorlevel%> "%~1.result.txt"
  echo   failed, exit code %errorlevel%: see bin\%~1.output.txt
)
goto :eof
]=])
string(STRIP "${names}" names)
string(REPLACE "@NAMES@" "${names}" script "${script}")
string(REPLACE "\n" "\r\n" script "${script}")
file(WRITE "${folder}/run-tests.cmd" "${script}")

execute_process(COMMAND git -C "${SOURCE}" log -1 --format=%ct OUTPUT_VARIABLE epoch
                RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
  set(epoch 0)
endif()
execute_process(COMMAND "${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/zip-folder.py"
                "${OUT}/${NAME}.zip" "${STAGE}" "${NAME}" "${epoch}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing ${NAME}.zip failed")
endif()
file(WRITE "${STAMP}" "${NAME}.zip\n")
