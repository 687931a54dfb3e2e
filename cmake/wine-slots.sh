# shellcheck shell=bash
# Sourced by wine-test and the tests that need Wine prefixes of their own,
# after build/wine-prefixes.sh (WINE_SLOT_ROOT, WINE_SLOT_COUNT).
#
# An end-to-end test runs in a prefix slot: a copied prefix with its own
# wineserver, so nothing it starts (TASKKILL by image name included) reaches
# another test. Under CTest with the resources file (build/wine-slots.json)
# CTest names the slot; run by hand without it, the test takes the first
# slot that no one holds. Either way the slot's lock file is held (flock)
# until the caller exits, so two test runs at once never share a slot.

WINE_SLOT_FDS=()

# wine_run_share: a shared hold on build/wineprefixes/run.lock while the
# caller runs. The fixture ends or restarts wineservers only when it can
# hold that lock alone, so a second test run on the same build (another
# ctest started by hand) does not end the programs of this one.
wine_run_share() {
  local fd
  mkdir -p "$WINE_SLOT_ROOT"
  exec {fd}>>"$WINE_SLOT_ROOT/run.lock" || return 1
  flock -s -w 600 "$fd" || { echo "wine-slots: run.lock stays taken" >&2; return 1; }
  WINE_SLOT_FDS+=("$fd")
}

# wine_prefix_ready PREFIX: makes PREFIX when it is no copy of the current
# template (a copy on write where the file system makes one), and starts
# its persistent wineserver and first program when none runs. A prefix is
# made only when a test first needs it, once. The caller holds PREFIX's
# lock; nothing started keeps the caller's locks or CTest's pipes.
wine_prefix_ready() {
  local prefix=$1 log=$1.log stamp
  if ! stamp=$(cat "$WINE_TEMPLATE_PREFIX/.dorvex-template" 2>/dev/null); then
    echo "wine-slots: no template prefix in $WINE_TEMPLATE_PREFIX; the test fixture wine.up" \
         "makes it (ctest --test-dir build -R <test> runs it first)" >&2
    return 1
  fi
  if [ ! -f "$prefix/system.reg" ] || [ ! -f "$prefix/user.reg" ] ||
     [ "$(cat "$prefix/.dorvex-template" 2>/dev/null)" != "$stamp" ]; then
    WINEPREFIX="$prefix" wine_slot_run wineserver -k </dev/null >>"$log" 2>&1
    WINEPREFIX="$prefix" wine_slot_run wineserver -w </dev/null >>"$log" 2>&1
    rm -rf "$prefix" "$prefix.new"
    # The copy gets its name only when complete.
    if ! cp -a --reflink=auto "$WINE_TEMPLATE_PREFIX" "$prefix.new" ||
       ! mv "$prefix.new" "$prefix"; then
      rm -rf "$prefix.new"
      echo "wine-slots: cannot copy the template prefix to $prefix" >&2
      return 1
    fi
    echo "$(date +%s.%N) copied from the template" >>"$log"
  fi
  # wineserver -p fails when one runs already: then its first program ran.
  if WINEPREFIX="$prefix" wine_slot_run wineserver -p </dev/null >>"$log" 2>&1 &&
     ! WINEPREFIX="$prefix" wine_slot_run "$WINE_RUN" cmd /c exit 0 </dev/null >>"$log" 2>&1; then
    echo "wine-slots: wine does not start in $prefix, see $log" >&2
    return 1
  fi
  return 0
}

# wine_default_ready: the default prefix ready (wine_prefix_ready), made
# by one of the tests that share it while the others wait.
wine_default_ready() {
  local fd status
  exec {fd}>>"$WINE_DEFAULT_PREFIX.lock" || return 1
  flock -w 600 "$fd" || { echo "wine-slots: the default prefix stays locked" >&2; return 1; }
  WINE_SLOT_FDS+=("$fd")
  wine_prefix_ready "$WINE_DEFAULT_PREFIX"
  status=$?
  unset 'WINE_SLOT_FDS[-1]'
  exec {fd}>&-
  return $status
}

# wine_slot_prefix K: the Linux path of slot K's prefix.
wine_slot_prefix() { printf '%s/slot%s' "$WINE_SLOT_ROOT" "$1"; }

# wine_slot_take GROUP: takes the slot of this test's resource group GROUP
# (0 for the first), or any free slot when CTest gave none, and makes it
# ready (wine_prefix_ready). Sets
# WINE_SLOT (the slot number) and WINE_SLOT_PREFIX; the lock's descriptor
# goes into WINE_SLOT_FDS, which the caller closes for its children (a
# program that outlives the test must not hold the slot).
wine_slot_take() {
  local group=$1 var value k fd
  var="CTEST_RESOURCE_GROUP_${group}_WINEPREFIX"
  if [ "${CTEST_RESOURCE_GROUP_COUNT:-0}" != 0 ]; then
    value=${!var:-}
    k=${value#id:}
    k=${k%%,*}
    if [[ ! "$k" =~ ^[0-9]+$ ]] || [ "$k" -ge "$WINE_SLOT_COUNT" ]; then
      echo "wine-slots: CTest gave $var='$value'; this build has $WINE_SLOT_COUNT slots" \
           "(configure again, so that build/wine-slots.json matches)" >&2
      return 1
    fi
    exec {fd}>>"$WINE_SLOT_ROOT/slot$k.lock" || return 1
    if ! flock -w 600 "$fd"; then
      echo "wine-slots: slot $k stays held by another test run" >&2
      return 1
    fi
  else
    local waited=0
    while :; do
      for ((k = 0; k < WINE_SLOT_COUNT; k++)); do
        exec {fd}>>"$WINE_SLOT_ROOT/slot$k.lock" || return 1
        flock -n "$fd" && break 2
        exec {fd}>&-
      done
      [ $waited -eq 0 ] && echo "wine-slots: all $WINE_SLOT_COUNT prefix slots are taken; waiting" >&2
      waited=1
      sleep 1
    done
  fi
  # shellcheck disable=SC2034  # for the caller
  WINE_SLOT=$k
  WINE_SLOT_PREFIX=$(wine_slot_prefix "$k")
  WINE_SLOT_FDS+=("$fd")
  wine_prefix_ready "$WINE_SLOT_PREFIX"
}

# wine_slot_exec COMMAND...: becomes COMMAND, without the slot locks'
# descriptors; wine_slot_run COMMAND...: runs it so.
wine_slot_exec() {
  local fd
  for fd in "${WINE_SLOT_FDS[@]}"; do exec {fd}>&-; done
  exec "$@"
}
wine_slot_run() ( wine_slot_exec "$@" )
