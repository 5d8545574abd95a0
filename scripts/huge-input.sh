#!/usr/bin/env bash
# Huge inputs, outside the normal test run: a generated file past 4 GiB of long lines must import
# whole, and one line of 100 MiB in UTF-8, UTF-16 and GBK must import with the process's peak
# memory a small multiple of the line. Takes under a minute and ~4.5 GiB of free disk.
# Usage: scripts/huge-input.sh [long-lines] [one-line]   (default: both)
# Environment: LEXIPORT_HUGE_DIR (default: $TMPDIR or /tmp; a fresh folder is made inside it),
#              LEXIPORT_HUGE_GIB (default 4.3), LEXIPORT_HUGE_LINE_MIB (default 100).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${LEXIPORT_BUILD_ROOT:-${root}/build}"
base="${LEXIPORT_HUGE_DIR:-${TMPDIR:-/tmp}}"
runs=("$@")
((${#runs[@]} > 0)) || runs=(long-lines one-line)

"${root}/scripts/install-deps.sh" bench
build="${out}/huge-input"
cmake -S "${root}" -B "${build}" -G Ninja -DLEXIPORT_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DLEXIPORT_BUILD_BENCH=ON -DLEXIPORT_BUILD_TESTS=OFF -DLEXIPORT_BUILD_TOOLS=OFF >/dev/null
cmake --build "${build}" --target huge_input
program="${build}/bin/huge_input"
mkdir -p "${base}"
dir="$(mktemp -d "${base}/lexiport-huge.XXXXXX")"
trap 'rm -rf "${dir}"' EXIT

failed=()
# The program exits 77 when the folder lacks the space: a skip, not a failure.
check() {
  local name="$1" status=0; shift
  "${program}" "$@" --dir "${dir}" || status=$?
  case "${status}" in
    0) ;;
    77) echo "huge-input: ${name} skipped for want of disk space" >&2 ;;
    *) failed+=("${name}") ;;
  esac
}

for run in "${runs[@]}"; do
  case "${run}" in
    long-lines)
      check long-lines long-lines --gib "${LEXIPORT_HUGE_GIB:-4.3}" ;;
    one-line)
      # Each in its own process: the peak memory is the process's.
      for encoding in utf8 utf16 gbk; do
        check "one-line ${encoding}" one-line --encoding "${encoding}" --mib "${LEXIPORT_HUGE_LINE_MIB:-100}"
        check "one-line ${encoding} bind-only" one-line --encoding "${encoding}" \
          --mib "${LEXIPORT_HUGE_LINE_MIB:-100}" --bind-only
      done ;;
    *) echo "huge-input.sh: unknown run '${run}' (long-lines, one-line)" >&2; exit 2 ;;
  esac
done

if ((${#failed[@]} > 0)); then
  echo "huge-input.sh: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "huge-input.sh: passed: ${runs[*]}" >&2
