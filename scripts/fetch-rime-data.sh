#!/usr/bin/env bash
# Fetches Debian's rime-data-luna-pinyin word list, a test input as its maintainers ship it, and
# prints the path of luna_pinyin.dict.yaml. Kept in $LEXIPORT_CACHE_DIR (default /tmp/lexiport-cache).
set -euo pipefail

cache="${LEXIPORT_CACHE_DIR:-/tmp/lexiport-cache}/rime-data-luna-pinyin"
list="${cache}/usr/share/rime-data/luna_pinyin.dict.yaml"
if [[ ! -f "${list}" ]]; then
  mkdir -p "${cache}"
  work="$(mktemp -d)"
  trap 'rm -rf "${work}"' EXIT
  # A fresh machine may not have read its package lists yet.
  if ! (cd "${work}" && apt-get download rime-data-luna-pinyin >/dev/null 2>&1); then
    sudo_cmd=()
    [[ "$(id -u)" -ne 0 ]] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq >/dev/null 2>&1 || true
    (cd "${work}" && apt-get download rime-data-luna-pinyin >/dev/null 2>&1)
  fi
  dpkg-deb -x "${work}"/rime-data-luna-pinyin_*.deb "${cache}"
fi
echo "${list}"
