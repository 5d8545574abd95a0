#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan+UBSan) and runs each for a bounded time on a copy of
# its corpus; fails when any harness crashed, keeping the crashing inputs.
# Usage: scripts/fuzz.sh [harness...]   (default: all)   FUZZ_SECONDS per harness (default 60).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${LEXIPORT_BUILD_ROOT:-${root}/build}/fuzz"
seconds="${FUZZ_SECONDS:-60}"
all=(detect_encoding line_reader split_fields bracketed_triple pinyin_initials import)
harnesses=("$@")
((${#harnesses[@]} > 0)) || harnesses=("${all[@]}")

# clang and its libFuzzer runtime: a probe link tells whether they are there.
probe_fuzzer_link() {
  local probe
  probe="$(mktemp -d)"
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
    >"${probe}/probe.cc"
  local status=0
  clang++ -fsanitize=fuzzer,address,undefined "${probe}/probe.cc" -o "${probe}/probe" \
    >/dev/null 2>&1 || status=1
  rm -rf "${probe}"
  return "${status}"
}
if ! command -v clang++ >/dev/null 2>&1 || ! probe_fuzzer_link; then
  echo "fuzz: installing clang and libclang-rt-14-dev" >&2
  sudo_cmd=()
  [[ "$(id -u)" -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq clang libclang-rt-14-dev >&2
fi

echo "==> fuzz: configure and build in ${out}" >&2
cmake -S "${root}" -B "${out}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEXIPORT_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DLEXIPORT_FUZZ=ON \
  -DLEXIPORT_BUILD_TESTS=OFF -DLEXIPORT_BUILD_TOOLS=OFF >/dev/null
cmake --build "${out}" --target lexiport_fuzzers

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:${UBSAN_OPTIONS}}"

# The value of a "name: value" field of libFuzzer's last status line, or of a final stat.
status_field() { grep -E '^#[0-9]+' "$1" | tail -n 1 | sed -nE "s/.* $2: ([^ ]+).*/\1/p"; }
final_stat() { sed -nE "s/^stat::$2: *([0-9]+).*/\1/p" "$1" | tail -n 1; }

summary=()
failed=()
for harness in "${harnesses[@]}"; do
  binary="${out}/bin/${harness}_fuzzer"
  [[ -x "${binary}" ]] || { echo "fuzz: no harness '${harness}' (${all[*]})" >&2; exit 2; }
  # A work copy of the committed corpus and of the saved regressions, so that the run's new inputs
  # do not churn the source tree.
  work="${out}/work/${harness}"
  crashes="${out}/crashes/${harness}"
  log="${out}/logs/${harness}.log"
  rm -rf "${work}"
  mkdir -p "${work}" "${crashes}" "$(dirname "${log}")"
  for seeds in "${root}/fuzz/corpus/${harness}" "${root}/fuzz/regressions/${harness}"; do
    if [[ -d "${seeds}" ]]; then cp -R "${seeds}/." "${work}/"; fi
  done

  echo "==> fuzz: ${harness} for ${seconds} s" >&2
  status=0
  # -close_fd_mask=1: the import prints a fixed message on stdout when a file cannot be mapped.
  "${binary}" -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -close_fd_mask=1 -artifact_prefix="${crashes}/" "${work}" >"${log}" 2>&1 || status=$?

  execs="$(final_stat "${log}" number_of_executed_units)"
  rate="$(final_stat "${log}" average_exec_per_sec)"
  line="$(printf '%-17s execs %10s  exec/s %7s  cov %5s  ft %6s  corpus %s' "${harness}" \
    "${execs:-?}" "${rate:-?}" "$(status_field "${log}" cov)" "$(status_field "${log}" ft)" \
    "$(status_field "${log}" corp)")"
  if ((status != 0)); then
    line+="  CRASHED (exit ${status})"
    failed+=("${harness}")
    grep -E 'ERROR: |SUMMARY: |runtime error|: .*(abort|deadly)|^[a-z_]+: ' "${log}" | head -n 5 >&2 || true
    sed -nE 's/.*Test unit written to (.*)/    input: \1/p' "${log}" >&2
    echo "    log: ${log}" >&2
  fi
  summary+=("${line}")
done

echo
echo "fuzz: ${seconds} s per harness"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]} > 0)); then
  echo "fuzz: crashed: ${failed[*]}; inputs in ${out}/crashes/<harness>/ (copy each into" \
    "fuzz/regressions/<harness>/ once fixed, so that the test suite replays it)" >&2
  exit 1
fi
