#!/usr/bin/env bash
# Runs a Windows program under Wine with the ANSI code page 936 and no Wine chatter, making the
# Wine prefix first, once, when it is not made yet.
# Usage: cmake/wine-run.sh PROGRAM [ARGUMENT...]   or   cmake/wine-run.sh --prepare
#   WINEPREFIX  the prefix to use (default: one per user under the temporary folder)
set -euo pipefail

export WINEDEBUG=-all
export LC_ALL=zh_CN.UTF-8
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/lexiport-wine-$(id -u)}"
# No Mono or Gecko: the prefix is made without asking to download them.
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"

# Root's capabilities would let every open write to a read-only file. Wine and the wineserver it
# starts (which opens the files) run without them, so the programs see the permissions a user sees.
wine=(wine)
wineserver=(wineserver)
if [[ "$(id -u)" == 0 ]]; then
  if ! command -v setpriv >/dev/null 2>&1; then
    echo "wine-run: setpriv (util-linux) is needed to run Wine as root" >&2
    exit 125
  fi
  drop=(setpriv --bounding-set -dac_override,-dac_read_search)
  wine=("${drop[@]}" wine)
  wineserver=("${drop[@]}" wineserver)
fi

# Made in full by one process while the others wait: a first start of Wine that races with
# another's making of the prefix dies ("chdir to .../server-...: No such file or directory").
# The mark is written last, so a prefix whose making was cut short is made again.
prepare() {
  local mark="${WINEPREFIX}/.lexiport-prefix-ready"
  [[ -e "${mark}" ]] && return 0
  mkdir -p "$(dirname "${WINEPREFIX}")"
  exec 9>"${WINEPREFIX}.lock"
  flock 9
  if [[ ! -e "${mark}" ]]; then
    "${wine[@]}" wineboot -i >/dev/null 2>&1 || {
      echo "wine-run: making the Wine prefix ${WINEPREFIX} failed" >&2
      exit 125
    }
    # The prefix is complete once its wineserver has written everything and stopped.
    "${wineserver[@]}" -w
    touch "${mark}"
  fi
  exec 9>&-
}

prepare
if [[ "${1:-}" == --prepare ]]; then exit 0; fi
exec "${wine[@]}" "$@"
