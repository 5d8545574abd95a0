#!/usr/bin/env bash
# Runs a program as an ordinary user: started as root, it runs as user nobody, without root's
# power to write to read-only files; otherwise it runs as it is.
set -euo pipefail
if [[ "$(id -u)" == 0 ]]; then
  command -v setpriv >/dev/null 2>&1 || {
    echo "run-unprivileged: setpriv (util-linux) is needed to run as user nobody" >&2
    exit 125
  }
  as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  if ! "${as_nobody[@]}" test -x "$1"; then
    echo "run-unprivileged: user nobody cannot run $1 (a folder on its path is closed to others)" >&2
    exit 125
  fi
  exec "${as_nobody[@]}" "$@"
fi
exec "$@"
