# Dorvex's build identity, computed at build time (cmake -P, from the
# target build_identity): <version>+g<commit's first 7 hex digits>, with
# +dirty when a tracked file outside tests/ differs from the commit (a test
# is no part of what is built and shipped, and a change to one alone
# rebuilds no product object), or <version>+unknown
# for a source tree that is no git work tree of its own. Writes HEADER
# (#define DORVEX_VERSION) and TEXT (the identity alone) only when their
# content changes, so a build after a commit sees it and a build of the
# same commit rebuilds nothing.
# BESIDE: a copy of TEXT, beside the binaries, for the tests.
#   cmake -DSOURCE=dir -DVERSION=0.1.0 -DHEADER=file -DTEXT=file [-DBESIDE=file] [-DGIT=git]
#         -P BuildIdentity.cmake
if(NOT GIT)
  set(GIT git)
endif()
set(identity "${VERSION}+unknown")
execute_process(COMMAND "${GIT}" -C "${SOURCE}" rev-parse --show-toplevel HEAD
                OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(rc EQUAL 0)
  string(REPLACE "\n" ";" out "${out}")
  list(GET out 0 top)
  list(GET out 1 commit)
  get_filename_component(top "${top}" REALPATH)
  get_filename_component(source "${SOURCE}" REALPATH)
  # A tree unpacked inside another repository's work tree is not that
  # repository's commit.
  if(top STREQUAL source AND commit MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${commit}" 0 7 short)
    set(identity "${VERSION}+g${short}")
    # Tracked files only, as git describe --dirty counts them; no lock
    # taken, so a build beside a running git command changes nothing.
    execute_process(COMMAND "${GIT}" --no-optional-locks -C "${SOURCE}" status --porcelain
                            --untracked-files=no -- . ":(exclude)tests"
                    OUTPUT_VARIABLE changes RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0 OR NOT changes STREQUAL "")
      set(identity "${identity}+dirty")
    endif()
  endif()
endif()
file(CONFIGURE OUTPUT "${HEADER}" CONTENT
     "// Made at build time by cmake/BuildIdentity.cmake.\n#pragma once\n#define DORVEX_VERSION \"${identity}\"\n")
file(CONFIGURE OUTPUT "${TEXT}" CONTENT "${identity}\n")
if(BESIDE)
  file(CONFIGURE OUTPUT "${BESIDE}" CONTENT "${identity}\n")
endif()
