# The file and product version of every module of ours: the project's
# version with a fourth part 0. Tests that check a reported version compare
# with DORVEX_FILE_VERSION.
set(DORVEX_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")

# The build identity (0.1.0+g1a2b3c4, +dirty for a changed tree outside
# tests/, +unknown
# without git), made at every build by cmake/BuildIdentity.cmake into
# DORVEX_IDENTITY_HEADER (DORVEX_VERSION) and DORVEX_IDENTITY_TEXT; both are
# rewritten only when the identity changes.
set(DORVEX_IDENTITY_HEADER "${CMAKE_BINARY_DIR}/generated/build_identity.h")
set(DORVEX_IDENTITY_TEXT "${CMAKE_BINARY_DIR}/build_identity.txt")
# The same text beside the binaries, where the tests read it when they run:
# no test object includes the identity, so a new identity rebuilds none.
if(DORVEX_BIN)
  set(DORVEX_IDENTITY_BESIDE "${DORVEX_BIN}/build_identity.txt")
endif()
find_program(DORVEX_GIT git)
add_custom_target(build_identity
  COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${PROJECT_SOURCE_DIR}" "-DVERSION=${PROJECT_VERSION}"
          "-DHEADER=${DORVEX_IDENTITY_HEADER}" "-DTEXT=${DORVEX_IDENTITY_TEXT}"
          "-DBESIDE=${DORVEX_IDENTITY_BESIDE}"
          "-DGIT=$<IF:$<BOOL:${DORVEX_GIT}>,${DORVEX_GIT},git>"
          -P "${PROJECT_SOURCE_DIR}/cmake/BuildIdentity.cmake"
  BYPRODUCTS "${DORVEX_IDENTITY_HEADER}" "${DORVEX_IDENTITY_TEXT}" "${DORVEX_IDENTITY_BESIDE}"
  COMMENT "Build identity" VERBATIM)

# dorvex_build_identity(TARGET [FORCE_INCLUDE]): the target's sources see
# DORVEX_VERSION from the build identity header, made before they compile;
# a DORVEX_VERSION the target defines itself gives way to it. FORCE_INCLUDE
# includes the header in every source, for sources that use the macro
# without including it.
function(dorvex_build_identity target)
  cmake_parse_arguments(BI "FORCE_INCLUDE" "" "" ${ARGN})
  add_dependencies(${target} build_identity)
  get_filename_component(dir "${DORVEX_IDENTITY_HEADER}" DIRECTORY)
  target_include_directories(${target} PRIVATE "${dir}")
  get_target_property(definitions ${target} COMPILE_DEFINITIONS)
  if(definitions)
    list(FILTER definitions EXCLUDE REGEX "^DORVEX_VERSION=")
    set_property(TARGET ${target} PROPERTY COMPILE_DEFINITIONS "${definitions}")
  endif()
  if(BI_FORCE_INCLUDE)
    target_compile_options(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include \"${DORVEX_IDENTITY_HEADER}\">")
  endif()
endfunction()

# dorvex_version(TARGET DESCRIPTION [FILE_VERSION a.b.c.d]
#                [PRODUCT_VERSION a.b.c.d] [BUNDLE_ID id] [NAME file])
# Gives the target a version resource; both versions default to the
# project's version (DORVEX_FILE_VERSION), and the product version's text
# then is the build identity.
function(dorvex_version target description)
  cmake_parse_arguments(VR "" "FILE_VERSION;PRODUCT_VERSION;BUNDLE_ID;NAME" "" ${ARGN})
  if(NOT VR_FILE_VERSION)
    set(VR_FILE_VERSION "${DORVEX_FILE_VERSION}")
  endif()
  if(NOT VR_PRODUCT_VERSION)
    set(VR_PRODUCT_VERSION "${DORVEX_FILE_VERSION}")
    set(VR_PRODUCT_TEXT "DORVEX_VERSION")
  else()
    set(VR_PRODUCT_TEXT "\"${VR_PRODUCT_VERSION}\"")
  endif()
  set(VR_TARGET "${target}")
  set(VR_DESCRIPTION "${description}")
  set(VR_FILE_DOTS "${VR_FILE_VERSION}")
  string(REPLACE "." "," VR_FILE_COMMAS "${VR_FILE_VERSION}")
  string(REPLACE "." "," VR_PRODUCT_COMMAS "${VR_PRODUCT_VERSION}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(VR_FILETYPE "VFT_DLL")
    set(suffix ".dll")
  else()
    set(VR_FILETYPE "VFT_APP")
    set(suffix ".exe")
  endif()
  if(VR_NAME)
    set(VR_FILENAME "${VR_NAME}")
  else()
    get_target_property(out ${target} OUTPUT_NAME)
    if(NOT out)
      set(out ${target})
    endif()
    set(VR_FILENAME "${out}${suffix}")
  endif()
  set(VR_EXTRA "")
  if(VR_BUNDLE_ID)
    set(VR_EXTRA "      VALUE \"BundleIdentifier\", \"${VR_BUNDLE_ID}\"")
  endif()
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  add_dependencies(${target} build_identity)
  get_filename_component(dir "${DORVEX_IDENTITY_HEADER}" DIRECTORY)
  target_include_directories(${target} PRIVATE "${dir}")
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${DORVEX_IDENTITY_HEADER}")
endfunction()
