# Lays out the bundle's folder and packs it (cmake -P, from CMakeLists.txt):
# stripped binaries in OUT/Dorvex-<identity>-win32.zip, their debug
# information in OUT/Dorvex-<identity>-win32-debug.zip, each zip with its
# SHA-256 beside it in <zip>.sha256, and the zip's name in STAMP. The same
# commit gives the same zips byte for byte.
file(STRINGS "${IDENTITY}" VERSION LIMIT_COUNT 1)
if(NOT VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\+[0-9a-z+]+$")
  message(FATAL_ERROR "no build identity in ${IDENTITY}: '${VERSION}'")
endif()
set(NAME "Dorvex-${VERSION}-win32")
set(ZIP "${OUT}/${NAME}.zip")
set(DEBUG_ZIP "${OUT}/${NAME}-debug.zip")
# Bundles of other builds go: one bundle lies in OUT, the one STAMP names.
file(GLOB earlier "${OUT}/Dorvex-*-win32.zip" "${OUT}/Dorvex-*-win32.zip.sha256"
     "${OUT}/Dorvex-*-win32-debug.zip" "${OUT}/Dorvex-*-win32-debug.zip.sha256")
if(earlier)
  file(REMOVE ${earlier})
endif()
string(REPLACE "|" ";" FILES "${FILES}")
string(REPLACE "|" ";" LICENCES "${LICENCES}")
set(folder "${STAGE}/${NAME}")
set(debug "${STAGE}/debug/${NAME}")
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${folder}/licences" "${debug}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${rc}): ${err}")
  endif()
endfunction()

# The time stamp in a PE file's header (seconds since 1970): 0 for ours,
# which are linked without one; the runtime DLLs carry their build's.
function(pe_time_stamp file out)
  file(READ "${file}" lfanew OFFSET 60 LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" lfanew "${lfanew}")
  math(EXPR at "0x${lfanew} + 8")
  file(READ "${file}" stamp OFFSET ${at} LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" stamp "${stamp}")
  math(EXPR stamp "0x${stamp}")
  set(${out} ${stamp} PARENT_SCOPE)
endfunction()

# Each binary without its debug sections and symbols; those go into
# <file>.debug, which the binary names (with its CRC) in .gnu_debuglink, so
# that a debugger finds it beside the binary once both zips are unpacked in
# one place. objcopy writes the time of its run into the PE header unless
# SOURCE_DATE_EPOCH gives one: each binary keeps its own.
foreach(f ${FILES})
  pe_time_stamp("${BIN}/${f}" stamp)
  set(objcopy "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${stamp}" "${OBJCOPY}")
  run(${objcopy} --only-keep-debug "${BIN}/${f}" "${debug}/${f}.debug")
  # Page-aligned in the file, as ours are linked: the runtime DLLs come
  # aligned at 512 bytes, which Wine reads into private memory.
  run(${objcopy} --strip-all --file-alignment 4096 "${BIN}/${f}" "${folder}/${f}")
  run(${objcopy} "--add-gnu-debuglink=${debug}/${f}.debug" "${folder}/${f}")
  pe_time_stamp("${folder}/${f}" kept)
  if(NOT kept EQUAL stamp)
    message(FATAL_ERROR "${f}: PE time stamp ${stamp} became ${kept}")
  endif()
endforeach()

# Texts for Windows: CRLF line ends.
function(write_windows_text to text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${to}" "${text}")
endfunction()
file(READ "${README}" readme)
string(REPLACE "@DORVEX_VERSION@" "${VERSION}" readme "${readme}")
write_windows_text("${folder}/README-Windows.txt" "${readme}")
foreach(entry ${LICENCES})
  string(REGEX MATCH "^[^=]*" package "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" source "${entry}")
  file(READ "${source}" text)
  write_windows_text("${folder}/licences/${package}.txt" "${text}")
endforeach()

# SHA256SUMS in the form sha256sum -c reads, paths relative to the folder.
file(GLOB_RECURSE all RELATIVE "${folder}" "${folder}/*")
list(SORT all)
set(sums "")
foreach(f ${all})
  file(SHA256 "${folder}/${f}" hash)
  string(APPEND sums "${hash}  ${f}\n")
endforeach()
file(WRITE "${folder}/SHA256SUMS" "${sums}")

# Every entry is dated by the commit, so a rebuild of it gives the same zip.
execute_process(COMMAND git -C "${SOURCE}" log -1 --format=%ct OUTPUT_VARIABLE epoch
                RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
  if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  else()
    set(epoch 0)  # no commit: the earliest date a zip holds
  endif()
endif()

foreach(pair "${ZIP}=${STAGE}" "${DEBUG_ZIP}=${STAGE}/debug")
  string(REGEX MATCH "^[^=]*" zip "${pair}")
  string(REGEX REPLACE "^[^=]*=" "" base "${pair}")
  file(REMOVE "${zip}" "${zip}.sha256")
  run("${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/zip-folder.py" "${zip}" "${base}" "${NAME}" "${epoch}")
  file(SHA256 "${zip}" hash)
  get_filename_component(zipName "${zip}" NAME)
  file(WRITE "${zip}.sha256" "${hash}  ${zipName}\n")
endforeach()
file(WRITE "${STAMP}" "${NAME}.zip\n")
