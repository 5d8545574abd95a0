#!/usr/bin/env bash
# The cross-tool benchmark in one command: installs what it needs (Debian packages), builds the
# host program and the CLI in Release mode and runs bench/compare/run.py, which times the library
# against the SQLite shell, Python's sqlite3 module and the bare SQLite loop and writes
# bench/results/ (RESULTS.md, runs.json, scaling.svg, scaling.png). About 11 minutes on 2 cores.
# Usage: scripts/bench.sh [run.py options]   e.g. --sizes 10000,100000,1000000 for a quick look,
#        --results DIR to leave the committed results alone; run.py --help lists the rest
# Environment: LEXIPORT_BUILD_ROOT (default: build/), LEXIPORT_BENCH_WORK (default: a folder in
#              /dev/shm when it has 3 GB free, else in $TMPDIR or /tmp).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LEXIPORT_BUILD_ROOT:-${root}/build}/bench"

"${root}/scripts/install-deps.sh" bench

cmake -S "${root}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLEXIPORT_BUILD_BENCH=ON \
  -DLEXIPORT_BUILD_TESTS=OFF >/dev/null
cmake --build "${build}" --target host_compare lexiport_cli >/dev/null

options=(--bin "${build}/bin" --results "${root}/bench/results")
[[ -n "${LEXIPORT_BENCH_WORK:-}" ]] && options+=(--work "${LEXIPORT_BENCH_WORK}")
exec /usr/bin/python3 "${root}/bench/compare/run.py" "${options[@]}" "$@"
