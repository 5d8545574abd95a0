#!/usr/bin/env bash
# Runs every test: the native build, the sanitizer build and the Windows build under Wine.
# Installs what is missing first. Usage: scripts/test.sh [native] [asan] [windows]  (default: all three)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${LEXIPORT_BUILD_ROOT:-${root}/build}"
jobs="$(nproc 2>/dev/null || echo 2)"
runs=("$@")
((${#runs[@]} > 0)) || runs=(native asan windows)

needs_windows=0
for run in "${runs[@]}"; do [[ "${run}" == windows ]] && needs_windows=1; done
if ((needs_windows)); then "${root}/scripts/install-deps.sh" windows; else "${root}/scripts/install-deps.sh" native; fi

configure_and_test() {
  local name="$1"; shift
  echo "==> ${name}: configure and build" >&2
  cmake -S "${root}" -B "${out}/${name}" -G Ninja -DLEXIPORT_WERROR=ON "$@" >/dev/null
  cmake --build "${out}/${name}" -j "${jobs}"
  echo "==> ${name}: test" >&2
  ctest --test-dir "${out}/${name}" --output-on-failure -j "${jobs}"
}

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
