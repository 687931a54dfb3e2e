# shellcheck shell=bash
# Shared by scripts/test, demo and bench: set-up, configuration and build.
# Source it; it sets $root to the project's folder and changes into it.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
# The scripts send their build output to build/*.log before the first build.
mkdir -p build

# dorvex_build [cmake --build arguments...]: installs what the machine lacks,
# configures build/ for the cross compiler (CMakePresets.json) and builds.
# Every script configures build/ alike, warnings as errors (preset
# "windows-werror"), so that one after another rebuilds nothing: a change of
# compiler flags rebuilds every object. DORVEX_WERROR=OFF (preset "windows")
# lets a newer compiler's new warning through; scripts/test ignores it.
dorvex_build() {
  local preset=windows-werror
  if [ "${DORVEX_WERROR:-ON}" = OFF ]; then preset=windows; fi
  scripts/setup || return 1
  cmake --preset "$preset" >build/configure.log 2>&1 || { cat build/configure.log; return 1; }
  cmake --build build -j"$(nproc)" "$@"
}

# A Linux path as Wine's Z: drive names it.
dorvex_win_path() { printf 'Z:%s' "$(realpath "$1" | tr / "\\\\")"; }

# dorvex_build_native: builds Zv's portable core, its unit tests and the fuzz
# targets with the host's clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, into build/native (tests/native/CMakePresets.json,
# preset "native-werror", or "native" with DORVEX_WERROR=OFF).
dorvex_build_native() {
  local preset=native-werror
  if [ "${DORVEX_WERROR:-ON}" = OFF ]; then preset=native; fi
  scripts/setup || return 1
  mkdir -p build/native
  cmake -S tests/native --preset "$preset" \
        >build/native/configure.log 2>&1 || { cat build/native/configure.log; return 1; }
  cmake --build build/native -j"$(nproc)" "$@"
}
