#!/usr/bin/env bash
# Times the tool's default import (a new word-list table) against its plain --sql import of the
# same generated list, as whole processes: paired A B A B ... by farm-bench where it is installed,
# else by hyperfine.
# Usage: bench/cli/default_import.sh LEXIPORT_BINARY LINES [PAIRS] [CPUS]
#   (defaults: 5 pairs, cpus 0,1,2); the lists and databases go to $LEXIPORT_BENCH_WORK
#   (default: /dev/shm/lexiport-cli-bench), the list made by ../shared/bench/gen.py when missing.
set -euo pipefail

binary="$(realpath "$1")"
lines="$2"
pairs="${3:-5}"
cpus="${4:-0,1,2}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="${LEXIPORT_BENCH_WORK:-/dev/shm/lexiport-cli-bench}"
mkdir -p "${work}"
list="${work}/list-${lines}.txt"
[[ -f "${list}" ]] || python3 "${root}/../shared/bench/gen.py" "${lines}" utf8 flat "${list}"

# Each run starts from no database (A) or from the bare table (B); making it is part of the run.
cat >"${work}/default.sh" <<SCRIPT
#!/bin/sh
rm -f "${work}/a.db" "${work}/a.db-journal"
exec "${binary}" import -q "${work}/a.db" "\$1"
SCRIPT
cat >"${work}/plain.sh" <<SCRIPT
#!/bin/sh
rm -f "${work}/b.db" "${work}/b.db-journal"
sqlite3 "${work}/b.db" "create table pinyin(code TEXT NOT NULL, word TEXT NOT NULL, weight INTEGER, initials TEXT)"
exec "${binary}" import -q "${work}/b.db" "\$1" --sql "insert into 'pinyin' values (?1, ?2, ?3, ?4)"
SCRIPT
chmod +x "${work}/default.sh" "${work}/plain.sh"
if command -v farm-bench >/dev/null 2>&1; then
  farm-bench -n "${pairs}" --timeout 3600 --pin "${cpus}" --vs "${work}/plain.sh ${list}" -- \
    "${work}/default.sh" "${list}"
else
  # hyperfine (scripts/install-deps.sh bench) runs the two in blocks, not in pairs.
  taskset -c "${cpus}" hyperfine -N --runs "${pairs}" --warmup 1 \
    "${work}/default.sh ${list}" "${work}/plain.sh ${list}"
fi
