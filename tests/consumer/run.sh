#!/usr/bin/env bash
# Runs the consumer programs built in BIN_DIR in a scratch folder and checks what they wrote.
# Usage: tests/consumer/run.sh BIN_DIR [RUNNER...]   (RUNNER, cmake/wine-run.sh say, starts .exe files)
set -euo pipefail

bin="$(cd "$1" && pwd)"
shift
runner=("$@")
suffix=""
[[ -f "${bin}/words.exe" ]] && suffix=.exe
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
cd "${work}"
failures=0

fail() {
  echo "consumer: FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_file NAME EXPECTED_BYTES
expect_file() {
  if [[ ! -f "$1" ]]; then
    fail "$1 was not written"
  elif ! cmp -s "$1" <(printf '%s' "$2"); then
    fail "$1 holds $(od -An -c "$1" | head -c 400), expected $(printf '%s' "$2" | od -An -c | head -c 400)"
  fi
}

bom=$'\xef\xbb\xbf'

# The C host: a UTF-8 word list without a byte-order mark, one weight missing.
printf "ni'hao\t你好\t9000\nshi'jie\t世界\n" >words.txt
if "${runner[@]}" "${bin}/words${suffix}"; then
  expect_file out.txt "${bom}ni'hao"$'\t'"你好"$'\r\n'"shi'jie"$'\t'"世界"$'\r\n'
  stored="$(sqlite3 -separator '|' words.db 'select code, word, weight, initials from pinyin order by rowid')"
  [[ "${stored}" == "ni'hao|你好|9000|n'h"$'\n'"shi'jie|世界|5000|s'j" ]] ||
    fail "words.db holds: ${stored}"
else
  fail "words exited with $?"
fi

# The C++ host: a grouped UTF-16LE list with a byte-order mark.
{ printf '\xff\xfe'; printf "shi'yan\t实验\t试验\r\nni'hao\t你好\r\n" | iconv -f UTF-8 -t UTF-16LE; } >grouped.txt
# The library's own fixed message for the missing file also goes to standard output; only the
# program's lines are compared.
if output="$("${runner[@]}" "${bin}/quill${suffix}" | tr -d '\r' | grep -a -E '^[a-z ]+: ')"; then
  expected="assignments return the object: yes
grouped import: 0
missing file: -2
rows exported: 3"
  [[ "${output}" == "${expected}" ]] || fail "quill printed:"$'\n'"${output}"$'\n'"expected:"$'\n'"${expected}"
  expect_file grouped-out.txt "${bom}shi'yan"$'\t'"实验"$'\t'"2"$'\t'"s'y"$'\r\n'"shi'yan"$'\t'"试验"$'\t'"1"$'\t'"s'y"$'\r\n'"ni'hao"$'\t'"你好"$'\t'"1"$'\t'"n'h"$'\r\n'
else
  fail "quill exited with $?"
fi

if ((failures > 0)); then
  echo "consumer: ${failures} check(s) failed for ${bin}" >&2
  exit 1
fi
echo "consumer: passed for ${bin}"
