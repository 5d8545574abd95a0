#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan+UBSan) and runs each for a bounded time on a copy of
# its corpus, two at a time; fails when any harness crashed, keeping the crashing inputs.
# Usage: scripts/fuzz.sh [harness...]   (default: all)
#   FUZZ_SECONDS  seconds for every harness (default: 120 for import and line_reader, 60 for the rest)
#   FUZZ_JOBS     harnesses run at once (default 2)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${LEXIPORT_BUILD_ROOT:-${root}/build}/fuzz"
fuzz_jobs="${FUZZ_JOBS:-2}"
# The longest first, so that the two slots end together. The two that still find new inputs after
# a minute get two.
all=(import line_reader detect_encoding split_fields bracketed_triple pinyin_initials)
seconds_for() {
  if [[ -n "${FUZZ_SECONDS:-}" ]]; then echo "${FUZZ_SECONDS}"; return; fi
  case "$1" in
    import | line_reader) echo 120 ;;
    *) echo 60 ;;
  esac
}
harnesses=("$@")
((${#harnesses[@]} > 0)) || harnesses=("${all[@]}")
for harness in "${harnesses[@]}"; do
  [[ " ${all[*]} " == *" ${harness} "* ]] || { echo "fuzz: no harness '${harness}' (${all[*]})" >&2; exit 2; }
done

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
  -DLEXIPORT_BUILD_TESTS=OFF -DLEXIPORT_BUILD_TOOLS=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" >/dev/null
cmake --build "${out}" -j "${LEXIPORT_JOBS:-$(nproc 2>/dev/null || echo 2)}" --target lexiport_fuzzers

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:${UBSAN_OPTIONS}}"

# The value of a "name: value" field of libFuzzer's last status line, or of a final stat.
status_field() { grep -E '^#[0-9]+' "$1" | tail -n 1 | sed -nE "s/.* $2: ([^ ]+).*/\1/p"; }
final_stat() { sed -nE "s/^stat::$2: *([0-9]+).*/\1/p" "$1" | tail -n 1; }

# Runs one harness; its summary line goes to ${out}/logs/<harness>.summary, and the exit status
# says whether it crashed.
fuzz_one() {
  local harness="$1" seconds binary work crashes log
  seconds="$(seconds_for "${harness}")"
  binary="${out}/bin/${harness}_fuzzer"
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
  local status=0
  # -close_fd_mask=1: the import prints a fixed message on stdout when a file cannot be mapped.
  "${binary}" -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -close_fd_mask=1 -artifact_prefix="${crashes}/" "${work}" >"${log}" 2>&1 || status=$?

  local execs rate line
  execs="$(final_stat "${log}" number_of_executed_units)"
  rate="$(final_stat "${log}" average_exec_per_sec)"
  line="$(printf '%-17s %4s s  execs %10s  exec/s %7s  cov %5s  ft %6s  corpus %s' "${harness}" \
    "${seconds}" "${execs:-?}" "${rate:-?}" "$(status_field "${log}" cov)" \
    "$(status_field "${log}" ft)" "$(status_field "${log}" corp)")"
  if ((status != 0)); then
    line+="  CRASHED (exit ${status})"
    {
      grep -E 'ERROR: |SUMMARY: |runtime error|: .*(abort|deadly)|^[a-z_]+: ' "${log}" | head -n 5 || true
      sed -nE 's/.*Test unit written to (.*)/    input: \1/p' "${log}"
      echo "    log: ${log}"
    } >&2
  fi
  echo "${line}" >"${out}/logs/${harness}.summary"
  return "${status}"
}

started=${SECONDS}
declare -A running=()  # process id -> harness
failed=()
# Waits for one running harness to end and notes whether it crashed.
reap_one() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  ((status == 0)) || failed+=("${running[${pid}]}")
  unset "running[${pid}]"
}
for harness in "${harnesses[@]}"; do
  rm -f "${out}/logs/${harness}.summary"
  while ((${#running[@]} >= fuzz_jobs)); do reap_one; done
  fuzz_one "${harness}" &
  running[$!]="${harness}"
done
while ((${#running[@]} > 0)); do reap_one; done

echo
echo "fuzz: ${#harnesses[@]} harnesses, ${fuzz_jobs} at a time, in $((SECONDS - started)) s"
for harness in "${harnesses[@]}"; do
  cat "${out}/logs/${harness}.summary" 2>/dev/null || echo "${harness}: did not run to its end"
done
if ((${#failed[@]} > 0)); then
  echo "fuzz: crashed: ${failed[*]}; inputs in ${out}/crashes/<harness>/ (copy each into" \
    "fuzz/regressions/<harness>/ once fixed, so that the test suite replays it)" >&2
  exit 1
fi
