#!/usr/bin/env bash
# The main job on the bundled sample: builds the lexiport tool, imports the sample word lists into an
# SQLite file and exports the table back to text, printing each command's summary.
# Usage: scripts/run-sample.sh [DATABASE]   (default: build/sample/sample.db)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${LEXIPORT_BUILD_ROOT:-${root}/build}/sample"
"${root}/scripts/install-deps.sh" native

cmake -S "${root}" -B "${out}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLEXIPORT_BUILD_TESTS=OFF >/dev/null
cmake --build "${out}" --target lexiport_cli >/dev/null

tool="${out}/bin/lexiport"
database="${1:-${out}/sample.db}"
exported="${database%.db}-export.txt"
rm -f "${database}"

"${tool}" import "${database}" "${root}/examples/pinyin-words.txt"
"${tool}" import "${database}" "${root}/examples/pinyin-grouped.txt" --layout grouped
"${tool}" export "${database}" "${exported}"
echo "database: ${database}"
echo "exported: ${exported}"
