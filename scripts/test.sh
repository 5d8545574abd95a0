#!/usr/bin/env bash
# Runs every test: the native build, the sanitizer build and the Windows build under Wine.
# Installs what is missing first. Usage: scripts/test.sh [native] [asan] [windows]  (default: all three)
#   LEXIPORT_BUILD_ROOT  build folders (default: build/)   LEXIPORT_JOBS  parallel jobs (default: cores)
#   WINEPREFIX           the Wine prefix for the Windows run (default: a fresh one in the build folder)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${LEXIPORT_BUILD_ROOT:-${root}/build}"
jobs="${LEXIPORT_JOBS:-$(nproc 2>/dev/null || echo 2)}"
runs=("$@")
((${#runs[@]} > 0)) || runs=(native asan windows)

needs_windows=0
for run in "${runs[@]}"; do [[ "${run}" == windows ]] && needs_windows=1; done
if ((needs_windows)); then "${root}/scripts/install-deps.sh" windows; else "${root}/scripts/install-deps.sh" native; fi

# Called in an || list, where set -e does not act: every step returns on failure itself, so that a
# failed build never goes on to test the binaries of an earlier one.
configure_and_test() {
  local name="$1"; shift
  echo "==> ${name}: configure and build" >&2
  cmake -S "${root}" -B "${out}/${name}" -G Ninja -DLEXIPORT_WERROR=ON "$@" >/dev/null || return 1
  cmake --build "${out}/${name}" -j "${jobs}" || return 1
  if [[ "${name}" == windows ]]; then prepare_wine || return 1; fi
  echo "==> ${name}: test" >&2
  ctest --test-dir "${out}/${name}" --output-on-failure -j "${jobs}"
}

# The Wine prefix is made here, serially, before ctest starts Wine in parallel: Wine starts that
# race with another's making of the prefix fail. A prefix given from outside is used as it is
# (made if missing); otherwise each run makes a fresh one, so nothing depends on an earlier run.
prepare_wine() {
  if [[ -z "${outside_prefix}" ]]; then
    export WINEPREFIX="${out}/wine-prefix"
    if [[ -d "${WINEPREFIX}" ]]; then
      wineserver -k >/dev/null 2>&1 || true
      rm -rf "${WINEPREFIX}"
    fi
  fi
  echo "==> windows: Wine prefix ${WINEPREFIX}" >&2
  local started=${SECONDS}
  "${root}/cmake/wine-run.sh" --prepare || return 1
  echo "windows: Wine prefix ready after $((SECONDS - started)) s" >&2
}
outside_prefix="${WINEPREFIX:-}"

failed=()
for run in "${runs[@]}"; do
  case "${run}" in
    native)
      configure_and_test native -DCMAKE_BUILD_TYPE=RelWithDebInfo || failed+=(native) ;;
    asan)
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        configure_and_test asan -DCMAKE_BUILD_TYPE=Debug -DLEXIPORT_SANITIZE=ON || failed+=(asan) ;;
    windows)
      sqlite_dir="$("${root}/scripts/build-sqlite-dll.sh")"
      configure_and_test windows -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="${root}/cmake/mingw-w64-x86_64.cmake" \
        -DLEXIPORT_SQLITE_DIR="${sqlite_dir}" || failed+=(windows) ;;
    *) echo "test.sh: unknown run '${run}' (native, asan, windows)" >&2; exit 2 ;;
  esac
done

if ((${#failed[@]} > 0)); then
  echo "test.sh: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "test.sh: all runs passed: ${runs[*]}" >&2
