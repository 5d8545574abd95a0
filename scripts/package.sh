#!/usr/bin/env bash
# Builds the release artefacts into dist/ and checks them: the Debian packages (liblexiportN,
# liblexiport-dev, lexiport), the Windows zip with MSVC import libraries, the source tarball and
# SHA256SUMS. The checks install nothing into the machine's own folders: the packages are unpacked
# into scratch folders and a host program is built and run against each install.
# Usage: scripts/package.sh [--no-check]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${LEXIPORT_BUILD_ROOT:-${root}/build}/package"
dist="${root}/dist"
jobs="$(nproc 2>/dev/null || echo 2)"
check=1
case "${1:-}" in
  "") ;;
  --no-check) check=0 ;;
  *) echo "package.sh: unknown argument '$1' (--no-check)" >&2; exit 2 ;;
esac

"${root}/scripts/install-deps.sh" package
step() { echo "==> package: $*" >&2; }

# Reproducible archives: every date is the last commit's.
SOURCE_DATE_EPOCH="$(git -C "${root}" log -1 --format=%ct)"
export SOURCE_DATE_EPOCH

build() {
  local name="$1"; shift
  cmake -S "${root}" -B "${out}/${name}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLEXIPORT_WERROR=ON \
    -DLEXIPORT_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "${out}/${name}" -j "${jobs}" >/dev/null
}

step "Debian packages"
build deb -DCMAKE_INSTALL_PREFIX=/usr -DLEXIPORT_DEBIAN_PACKAGES=ON
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "${out}/deb/CMakeCache.txt")"
[[ -n "${version}" ]] || { echo "package.sh: no project version in the build" >&2; exit 1; }
rm -rf "${out}/deb/packages"
(cd "${out}/deb" && cpack -G DEB >/dev/null)

step "Windows zip"
sqlite_dir="$("${root}/scripts/build-sqlite-dll.sh")"
build windows -DCMAKE_TOOLCHAIN_FILE="${root}/cmake/mingw-w64-x86_64.cmake" \
  -DLEXIPORT_SQLITE_DIR="${sqlite_dir}"
rm -rf "${out}/windows/packages"
(cd "${out}/windows" && cpack -G ZIP >/dev/null)

step "source tarball"
rm -rf "${dist}"
mkdir -p "${dist}"
cp "${out}"/deb/packages/*.deb "${out}/windows/packages/lexiport-${version}-win64.zip" "${dist}/"
if [[ -n "$(git -C "${root}" status --porcelain)" ]]; then
  echo "package: the work tree has uncommitted changes; the tarball holds the last commit" >&2
fi
git -C "${root}" archive --format=tar.gz --prefix="lexiport-${version}/" \
  -o "${dist}/lexiport-${version}.tar.gz" HEAD
(cd "${dist}" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort |
  xargs sha256sum >SHA256SUMS)
ls -l "${dist}" >&2

if ((check)); then
  "${root}/tests/consumer/check-packages.sh" "${dist}" "${out}"
fi
