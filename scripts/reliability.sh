#!/usr/bin/env bash
# Reliability runs: the concurrency test under ThreadSanitizer, and every native test executable
# under Valgrind's memcheck. Installs what is missing first; exits non-zero on any failure.
# Usage: scripts/reliability.sh [tsan] [valgrind]   (default: both)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${LEXIPORT_BUILD_ROOT:-${root}/build}"
# Valgrind runs this many test executables at once; the machine may be shared.
jobs="${LEXIPORT_VALGRIND_JOBS:-4}"
build_jobs="${LEXIPORT_JOBS:-$(nproc 2>/dev/null || echo 2)}"
runs=("$@")
((${#runs[@]} > 0)) || runs=(tsan valgrind)

"${root}/scripts/install-deps.sh" native
# GCC's ThreadSanitizer runtime and Valgrind.
missing=()
for package in libtsan2 valgrind; do
  dpkg-query -W -f='${Status}' "${package}" 2>/dev/null | grep -q "install ok installed" || missing+=("${package}")
done
if ((${#missing[@]} > 0)); then
  echo "reliability: installing ${missing[*]}" >&2
  sudo_cmd=()
  [[ "$(id -u)" -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# The runs below are called in an || list, where set -e does not act: each step returns on failure
# itself, so that a failed build never goes on to run the binaries of an earlier one.
configure() {
  local dir="$1"; shift
  cmake -S "${root}" -B "${dir}" -G Ninja -DLEXIPORT_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

run_tsan() {
  local dir="${out}/tsan"
  echo "==> tsan: configure and build" >&2
  configure "${dir}" -DLEXIPORT_TSAN=ON -DLEXIPORT_BUILD_TOOLS=OFF || return 1
  cmake --build "${dir}" -j "${build_jobs}" --target reliability_concurrency_test || return 1
  echo "==> tsan: reliability_concurrency_test" >&2
  local log="${dir}/tsan.log" status=0 started=${SECONDS}
  TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
    "${dir}/bin/reliability_concurrency_test" >"${log}" 2>&1 || status=$?
  # Kernels with more address-space randomisation than the runtime knows refuse its layout.
  if ((status != 0)) && grep -q "unexpected memory mapping" "${log}"; then
    echo "tsan: retrying without address-space randomisation" >&2
    status=0
    TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
      setarch "$(uname -m)" -R "${dir}/bin/reliability_concurrency_test" >"${log}" 2>&1 || status=$?
  fi
  grep -E "figures|PASSED|FAILED|WARNING: ThreadSanitizer" "${log}" >&2 || true
  echo "tsan: exit ${status} after $((SECONDS - started)) s (log: ${log})" >&2
  if ((status != 0)); then tail -n 60 "${log}" >&2; return 1; fi
}

# One test executable under memcheck; prints "name status seconds".
memcheck_one() {
  local binary="$1" logs="$2" name started status=0
  name="$(basename "${binary}")"
  started=${SECONDS}
  valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --show-leak-kinds=definite,indirect \
    --log-file="${logs}/${name}.%p.valgrind" "${binary}" >"${logs}/${name}.out" 2>&1 || status=$?
  echo "${name} ${status} $((SECONDS - started))"
}
export -f memcheck_one

# Valgrind runs the native build's test executables: the same folder and options as
# scripts/test.sh native, so after that run there is nothing left to build.
run_valgrind() {
  local dir="${out}/native"
  echo "==> valgrind: configure and build ${dir}" >&2
  configure "${dir}" || return 1
  cmake --build "${dir}" -j "${build_jobs}" || return 1
  local logs="${dir}/memcheck"
  rm -rf "${logs}"
  mkdir -p "${logs}"
  local binaries=("${dir}"/bin/*_test)
  echo "==> valgrind: ${#binaries[@]} test executables, ${jobs} at a time" >&2
  local started=${SECONDS} failed=0 name status seconds
  while read -r name status seconds; do
    if [[ "${status}" == 0 ]]; then
      echo "valgrind: ${name}: clean (${seconds} s)" >&2
    else
      echo "valgrind: ${name}: FAILED, exit ${status} (${seconds} s)" >&2
      cat "${logs}/${name}".*.valgrind >&2 || true
      tail -n 40 "${logs}/${name}.out" >&2 || true
      failed=1
    fi
  done < <(printf '%s\n' "${binaries[@]}" | xargs -P "${jobs}" -I{} bash -c 'memcheck_one "$1" "$2"' _ {} "${logs}")
  echo "valgrind: all executables in $((SECONDS - started)) s (logs: ${logs})" >&2
  return "${failed}"
}

failed=()
for run in "${runs[@]}"; do
  case "${run}" in
    tsan) run_tsan || failed+=(tsan) ;;
    valgrind) run_valgrind || failed+=(valgrind) ;;
    *) echo "reliability.sh: unknown run '${run}' (tsan, valgrind)" >&2; exit 2 ;;
  esac
done

if ((${#failed[@]} > 0)); then
  echo "reliability.sh: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "reliability.sh: all runs passed: ${runs[*]}" >&2
