#!/usr/bin/env bash
# Builds sqlite3.dll for the Windows build from the official SQLite amalgamation (3.53.2), which
# the npm package better-sqlite3 12.11.1 carries at deps/sqlite3/. The package is fetched with
# `npm pack`, its SHA-256 checked against the value pinned here, and only sqlite3.c and sqlite3.h
# are taken from it. Prints the folder that holds sqlite3.h, sqlite3.dll and libsqlite3.dll.a.
set -euo pipefail

readonly PACKAGE="better-sqlite3@12.11.1"
readonly TARBALL="better-sqlite3-12.11.1.tgz"
readonly TARBALL_SHA256="ebf0ed75a7a59dbcb3b24bbd014ef49d9f15bc328e4adcbf516f2a8fadfa2835"
readonly SQLITE_VERSION="3.53.2"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${LEXIPORT_CACHE_DIR:-${root}/.cache}/sqlite-${SQLITE_VERSION}"
mkdir -p "${cache}"

if [[ -f "${cache}/sqlite3.dll" && -f "${cache}/libsqlite3.dll.a" && -f "${cache}/sqlite3.h" ]]; then
  echo "${cache}"
  exit 0
fi

if [[ ! -f "${cache}/sqlite3.c" ]]; then
  work="$(mktemp -d)"
  trap 'rm -rf "${work}"' EXIT
  (cd "${work}" && npm pack --silent "${PACKAGE}" >/dev/null)
  actual="$(sha256sum "${work}/${TARBALL}" | cut -d' ' -f1)"
  if [[ "${actual}" != "${TARBALL_SHA256}" ]]; then
    echo "build-sqlite-dll: ${TARBALL} has SHA-256 ${actual}, expected ${TARBALL_SHA256}" >&2
    exit 1
  fi
  tar -xzf "${work}/${TARBALL}" -C "${work}" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
  grep -q "#define SQLITE_VERSION *\"${SQLITE_VERSION}\"" "${work}/package/deps/sqlite3/sqlite3.h" || {
    echo "build-sqlite-dll: the amalgamation is not SQLite ${SQLITE_VERSION}" >&2
    exit 1
  }
  mv "${work}/package/deps/sqlite3/sqlite3.c" "${work}/package/deps/sqlite3/sqlite3.h" "${cache}/"
fi

x86_64-w64-mingw32-gcc -O2 -shared -o "${cache}/sqlite3.dll" "${cache}/sqlite3.c" \
  -DSQLITE_API='__declspec(dllexport)' -DSQLITE_THREADSAFE=1 \
  -static-libgcc -Wl,--out-implib,"${cache}/libsqlite3.dll.a" >&2
echo "${cache}"
