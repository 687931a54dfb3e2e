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

# wine_slot_prefix K: the Linux path of slot K's prefix.
wine_slot_prefix() { printf '%s/slot%s' "$WINE_SLOT_ROOT" "$1"; }

# wine_slot_take GROUP: takes the slot of this test's resource group GROUP
# (0 for the first), or any free slot when CTest gave none. Sets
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
  if [ ! -f "$WINE_SLOT_PREFIX/system.reg" ]; then
    echo "wine-slots: $WINE_SLOT_PREFIX is not made yet; the test fixture wine.up makes it" \
         "(ctest --test-dir build -R <test> runs it first)" >&2
    return 1
  fi
}

# wine_slot_exec COMMAND...: becomes COMMAND, without the slot locks'
# descriptors; wine_slot_run COMMAND...: runs it so.
wine_slot_exec() {
  local fd
  for fd in "${WINE_SLOT_FDS[@]}"; do exec {fd}>&-; done
  exec "$@"
}
wine_slot_run() ( wine_slot_exec "$@" )
