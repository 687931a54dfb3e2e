# The one list of the binaries that make up Dorvex, of the runtime DLLs they
# need and of the stand-ins for the maker's programs. Everything else (the
# binaries check, the test helpers, the demo, the benchmark) reads these,
# through build/binaries.sh for scripts and binaries.h for C++.
set(DORVEX_PRODUCT_DLLS Zv.dll Brindel.dll KETU.dll Dorvex_main.dll)
set(DORVEX_LAUNCHER Dorvex.exe)
set(DORVEX_RUNTIME_NAMES libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
# The sync tool and the plan observer live in the device-support folder,
# the others in the application-support folder.
set(DORVEX_DEVICE_STANDINS tarnix.exe Pendrick.exe)
set(DORVEX_APP_STANDINS mervane.exe Varrow.exe OstrelQuorrinHelper.exe)
set(DORVEX_STANDINS ${DORVEX_DEVICE_STANDINS} ${DORVEX_APP_STANDINS})

function(dorvex_write_binary_lists)
  set(sh "# Made by CMake from cmake/Binaries.cmake.\n")
  set(h "// Made by CMake from cmake/Binaries.cmake.\n#pragma once\n")
  foreach(list DORVEX_PRODUCT_DLLS DORVEX_LAUNCHER DORVEX_RUNTIME_NAMES DORVEX_DEVICE_STANDINS
               DORVEX_APP_STANDINS DORVEX_STANDINS)
    string(REPLACE ";" " " words "${${list}}")
    string(APPEND sh "${list}=(${words})\n")
    string(REPLACE ";" "\", L\"" items "${${list}}")
    string(APPEND h "#define ${list} L\"${items}\"\n")
  endforeach()
  # Written only when they change: a new time stamp on binaries.h would
  # rebuild every object that includes it at each configure.
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/binaries.sh" CONTENT "${sh}" @ONLY)
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/binaries.h" CONTENT "${h}" @ONLY)
endfunction()
