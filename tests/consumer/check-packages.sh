#!/usr/bin/env bash
# Checks what scripts/package.sh wrote to DIST without installing anything into the machine's own
# folders: the .debs' names, contents, Depends and lintian; a host built and run against the .debs
# unpacked, against a `cmake --install` tree (find_package and pkg-config) and, under Wine, against
# the Windows zip (through its CMake package and through the MSVC import libraries); the exports in
# lexiport.lib; the source tarball; SHA256SUMS.
# Usage: tests/consumer/check-packages.sh DIST SCRATCH   (SCRATCH: package.sh's build folder)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
consumer="${root}/tests/consumer"
dist="$(cd "$1" && pwd)"
scratch="$(cd "$2" && pwd)/check"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$2/deb/CMakeCache.txt")"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
jobs="$(nproc 2>/dev/null || echo 2)"
wine_run="${root}/cmake/wine-run.sh"
toolchain="${root}/cmake/mingw-w64-x86_64.cmake"
mingw_cc=x86_64-w64-mingw32-gcc-posix
mingw_cxx=x86_64-w64-mingw32-g++-posix
runtime_deb="liblexiport${version%%.*}"
rm -rf "${scratch}"
mkdir -p "${scratch}"

passed=0
failed=()
# check NAME COMMAND...: runs one check, its output kept in a log shown when it fails.
check() {
  local name="$1"; shift
  local log="${scratch}/${name}.log"
  if ("$@") >"${log}" 2>&1; then
    echo "ok   ${name}" >&2
    passed=$((passed + 1))
  else
    echo "FAIL ${name}" >&2
    sed 's/^/     /' "${log}" | tail -n 40 >&2
    failed+=("${name}")
  fi
}

# same_lines LABEL EXPECTED ACTUAL: two sorted line lists are equal, or the difference is shown.
same_lines() {
  if [[ "$2" != "$3" ]]; then
    echo "$1 differs (< expected, > actual):"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") || true
    return 1
  fi
}

deb_file() { echo "${dist}/$1_${version}_${arch}.deb"; }

# ---- Names and checksums ------------------------------------------------------------------------
names() {
  local expected actual
  expected="$(printf '%s\n' "lexiport-${version}-win64.zip" "lexiport-${version}.tar.gz" \
    "lexiport_${version}_${arch}.deb" "liblexiport-dev_${version}_${arch}.deb" \
    "${runtime_deb}_${version}_${arch}.deb" SHA256SUMS | sort)"
  actual="$(find "${dist}" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)"
  same_lines "dist/" "${expected}" "${actual}"
}

checksums() {
  cd "${dist}"
  sha256sum --check --strict SHA256SUMS
  same_lines "files in SHA256SUMS" "$(find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort)" \
    "$(awk '{print $2}' SHA256SUMS | sort)"
}

# ---- Debian packages ----------------------------------------------------------------------------
deb_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }

deb_contents() {
  local status=0 lib="./usr/lib/${multiarch}"
  same_lines "${runtime_deb}" "$(printf '%s\n' "${lib}/liblexiport.so.1" \
    "${lib}/liblexiport.so.${version}" "./usr/share/doc/${runtime_deb}/THIRD-PARTY-NOTICES" \
    "./usr/share/doc/${runtime_deb}/changelog.gz" "./usr/share/doc/${runtime_deb}/copyright" | sort)" \
    "$(deb_files "$(deb_file "${runtime_deb}")")" || status=1
  same_lines liblexiport-dev "$(printf '%s\n' ./usr/include/lexiport.h "${lib}/liblexiport.so" \
    "${lib}/pkgconfig/lexiport.pc" "${lib}/cmake/lexiport/lexiportConfig.cmake" \
    "${lib}/cmake/lexiport/lexiportConfigVersion.cmake" "${lib}/cmake/lexiport/lexiportTargets.cmake" \
    "${lib}/cmake/lexiport/lexiportTargets-release.cmake" ./usr/share/doc/liblexiport-dev/README.md \
    ./usr/share/doc/liblexiport-dev/changelog.gz ./usr/share/doc/liblexiport-dev/copyright | sort)" \
    "$(deb_files "$(deb_file liblexiport-dev)")" || status=1
  same_lines lexiport "$(printf '%s\n' ./usr/bin/lexiport ./usr/share/man/man1/lexiport.1.gz \
    ./usr/share/doc/lexiport/cli.md ./usr/share/doc/lexiport/changelog.gz \
    ./usr/share/doc/lexiport/copyright | sort)" "$(deb_files "$(deb_file lexiport)")" || status=1
  # The development link points at the runtime package's SONAME link.
  dpkg-deb -c "$(deb_file liblexiport-dev)" | grep -q "liblexiport.so -> liblexiport.so.1$" ||
    { echo "liblexiport.so does not point at liblexiport.so.1"; status=1; }
  return "${status}"
}

# Every package's copyright file carries the licence, as the LICENSE file words it.
deb_copyright() {
  local status=0 package tree licence
  licence="$(sed '1,/^Copyright/d' "${root}/LICENSE" | sed '/./,$!d')"
  for package in "${runtime_deb}" liblexiport-dev lexiport; do
    tree="${scratch}/copyright-${package}"
    dpkg-deb -x "$(deb_file "${package}")" "${tree}"
    same_lines "licence in ${package}'s copyright file" "${licence}" \
      "$(sed -n '/^License: Expat$/,/^$/p' "${tree}/usr/share/doc/${package}/copyright" |
        sed '1d; /^$/d; s/^ //; s/^\.$//')" || status=1
  done
  return "${status}"
}

deb_fields() {
  local status=0 package
  for package in "${runtime_deb}" liblexiport-dev lexiport; do
    same_lines "${package} fields" "$(printf '%s\n' "${package}" "${version}" "${arch}")" \
      "$(dpkg-deb -f "$(deb_file "${package}")" Package Version Architecture | cut -d' ' -f2)" ||
      status=1
  done
  # A host of the development package builds against SQLite as well.
  local dev_depends
  dev_depends="$(dpkg-deb -f "$(deb_file liblexiport-dev)" Depends)"
  for wanted in "${runtime_deb} (= ${version})" libsqlite3-dev; do
    [[ ", ${dev_depends}, " == *", ${wanted}"[,\ ]* ]] ||
      { echo "liblexiport-dev Depends '${dev_depends}' lacks '${wanted}'"; status=1; }
  done
  dpkg-deb -I "$(deb_file "${runtime_deb}")" shlibs | grep -qx "liblexiport 1 ${runtime_deb} (>= ${version})" ||
    { echo "${runtime_deb} has no shlibs line for liblexiport.so.1"; status=1; }
  return "${status}"
}

# Every library an ELF file of a package needs is provided by a package named in its Depends.
owner_of() {
  local soname="$1" path
  if [[ "${soname}" == liblexiport.so.* ]]; then echo "${runtime_deb}"; return; fi
  path="$(ldconfig -p | awk -v name="${soname}" '$1 == name && /x86-64/ {print $NF; exit}')"
  [[ -n "${path}" ]] || { echo "?${soname}"; return; }
  { dpkg -S "${path}" 2>/dev/null || dpkg -S "$(readlink -f "${path}")" 2>/dev/null ||
    echo "?${soname}:"; } | head -n 1 | cut -d: -f1
}

deb_depends_cover_needed() {
  local status=0 package tree file soname owner depends
  for package in "${runtime_deb}" lexiport; do
    tree="${scratch}/needed-${package}"
    dpkg-deb -x "$(deb_file "${package}")" "${tree}"
    depends="$(dpkg-deb -f "$(deb_file "${package}")" Depends)"
    echo "${package} Depends: ${depends}"
    while IFS= read -r file; do
      file -b "${file}" | grep -q '^ELF' || continue
      for soname in $(readelf -d "${file}" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        owner="$(owner_of "${soname}")"
        echo "  ${file#"${tree}"} needs ${soname} from ${owner}"
        [[ ", ${depends}, " == *", ${owner} "* || ", ${depends}, " == *", ${owner},"* ]] ||
          { echo "  ... but ${package} does not depend on ${owner}"; status=1; }
      done
    done < <(find "${tree}" -type f)
  done
  return "${status}"
}

lintian_clean() {
  lintian --fail-on error --tag-display-limit 0 "${dist}"/*.deb
}

deb_root="${scratch}/deb-root"
unpack_debs() {
  local deb
  for deb in "${dist}"/*.deb; do dpkg-deb -x "${deb}" "${deb_root}"; done
}

# consumer_cmake BUILD PREFIX [CMAKE ARGS...]: builds the consumer with find_package, and checks that
# the package came from PREFIX.
consumer_cmake() {
  local build="$1" prefix="$2"; shift 2
  cmake -S "${consumer}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="${prefix}" "$@"
  cmake --build "${build}" -j "${jobs}"
  local found
  found="$(sed -n 's/^lexiport_DIR:PATH=//p' "${build}/CMakeCache.txt")"
  [[ "$(readlink -f "${found}")" == "$(readlink -f "${prefix}")"/* ]] ||
    { echo "find_package took lexiport from ${found}, not from ${prefix}"; return 1; }
}

# consumer_pkg_config BUILD PCDIR PREFIX: builds the consumer with the README's compiler lines, and
# checks that lexiport.pc, wherever it lies, names the headers of PREFIX.
consumer_pkg_config() {
  local build="$1" includedir
  export PKG_CONFIG_PATH="$2"
  includedir="$(pkg-config --variable=includedir lexiport)"
  [[ "$(readlink -f "${includedir}")" == "$(readlink -f "$3/include")" ]] ||
    { echo "lexiport.pc gives the include folder ${includedir}, not $3/include"; return 1; }
  mkdir -p "${build}"
  cd "${build}"
  # Unquoted, as in the README: pkg-config's output is a list of arguments.
  # shellcheck disable=SC2046
  cc -std=c11 "${consumer}/words.c" $(pkg-config --cflags --libs lexiport) -o words
  # shellcheck disable=SC2046
  c++ -std=c++20 "${consumer}/quill.cc" $(pkg-config --cflags --libs lexiport) -o quill
}

deb_consumer_cmake() {
  consumer_cmake "${scratch}/deb-cmake" "${deb_root}/usr"
  "${consumer}/run.sh" "${scratch}/deb-cmake"
}

deb_consumer_pkg_config() {
  consumer_pkg_config "${scratch}/deb-pkg-config" "${deb_root}/usr/lib/${multiarch}/pkgconfig" \
    "${deb_root}/usr"
  LD_LIBRARY_PATH="${deb_root}/usr/lib/${multiarch}" "${consumer}/run.sh" "${scratch}/deb-pkg-config"
}

deb_tool() {
  export LD_LIBRARY_PATH="${deb_root}/usr/lib/${multiarch}"
  local tool="${deb_root}/usr/bin/lexiport"
  [[ "$("${tool}" --version)" == "lexiport ${version}" ]] || { "${tool}" --version; return 1; }
  gzip -dc "${deb_root}/usr/share/man/man1/lexiport.1.gz" >"${scratch}/lexiport.1"
  python3 "${root}/tests/man/check_man_page.py" --binary "${tool}" --man "${scratch}/lexiport.1"
}

# ---- cmake --install into a prefix of its own ---------------------------------------------------
prefix="${scratch}/prefix"
install_tree() {
  cmake -S "${root}" -B "${scratch}/install-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLEXIPORT_BUILD_TESTS=OFF
  cmake --build "${scratch}/install-build" -j "${jobs}"
  cmake --install "${scratch}/install-build" --prefix "${prefix}"
  # The tool finds the library of its own tree, with no LD_LIBRARY_PATH.
  [[ "$(env -u LD_LIBRARY_PATH "${prefix}/bin/lexiport" --version)" == "lexiport ${version}" ]]
}

install_consumer_cmake() {
  consumer_cmake "${scratch}/install-cmake" "${prefix}"
  "${consumer}/run.sh" "${scratch}/install-cmake"
}

install_consumer_pkg_config() {
  local libdir
  libdir="$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "${scratch}/install-build/CMakeCache.txt")"
  consumer_pkg_config "${scratch}/install-pkg-config" "${prefix}/${libdir}/pkgconfig" "${prefix}"
  LD_LIBRARY_PATH="${prefix}/${libdir}" "${consumer}/run.sh" "${scratch}/install-pkg-config"
}

# ---- The Windows zip ----------------------------------------------------------------------------
zip_root="${scratch}/zip/lexiport-${version}-win64"
zip_contents() {
  unzip -q "${dist}/lexiport-${version}-win64.zip" -d "${scratch}/zip"
  local expected
  expected="$(printf '%s\n' LICENSE THIRD-PARTY-NOTICES README.md docs/cli.md \
    bin/lexiport.exe bin/lexiport.dll bin/sqlite3.dll include/lexiport.h include/sqlite3.h \
    lib/liblexiport.dll.a lib/lexiport.lib lib/lexiport.def \
    lib/libsqlite3.dll.a lib/sqlite3.lib lib/sqlite3.def \
    lib/cmake/lexiport/lexiportConfig.cmake lib/cmake/lexiport/lexiportConfigVersion.cmake \
    lib/cmake/lexiport/lexiportTargets.cmake lib/cmake/lexiport/lexiportTargets-release.cmake | sort)"
  same_lines "zip" "${expected}" "$(cd "${zip_root}" && find . -type f | sed 's|^\./||' | sort)"
}

# dll_exports DLL: the export table as binutils reads it (the .def was made with llvm-readobj).
dll_exports() {
  x86_64-w64-mingw32-objdump -p "$1" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] \(.*\)$/\1/p' | sort
}

# The MSVC import libraries name every export of their DLL, and the DLL every function that the
# header declares.
zip_exports() {
  local status=0 name dll lib exports
  for name in lexiport sqlite3; do
    dll="${zip_root}/bin/${name}.dll"
    lib="${zip_root}/lib/${name}.lib"
    exports="$(dll_exports "${dll}")"
    [[ -n "${exports}" ]] || { echo "${name}.dll: no exports read"; status=1; continue; }
    same_lines "${name}.def" "${exports}" \
      "$(sed -n '/^EXPORTS/,$s/^ *\([^ ]*\).*/\1/p' "${zip_root}/lib/${name}.def" | grep -v '^EXPORTS$' | sort)" ||
      status=1
    same_lines "__imp_ symbols of ${name}.lib" "$(sed 's/^/__imp_/' <<<"${exports}")" \
      "$(llvm-nm "${lib}" 2>/dev/null | awk '$3 ~ /^__imp_/ {print $3}' | sort -u)" || status=1
    same_lines "members of ${name}.lib" "${name}.dll" "$(llvm-ar t "${lib}" | sort -u)" || status=1
  done
  local declared
  declared="$(sed -n 's/^LEXIPORT_API [^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' \
    "${zip_root}/include/lexiport.h" | sort -u)"
  [[ -n "${declared}" ]] || { echo "no LEXIPORT_API function found in lexiport.h"; status=1; }
  for name in ${declared}; do
    grep -qx "${name}" <<<"$(dll_exports "${zip_root}/bin/lexiport.dll")" ||
      { echo "lexiport.h declares ${name}, which lexiport.dll does not export"; status=1; }
  done
  echo "exported by lexiport.dll: $(dll_exports "${zip_root}/bin/lexiport.dll" | tr '\n' ' ')"
  return "${status}"
}

zip_consumer_cmake() {
  consumer_cmake "${scratch}/zip-cmake" "${zip_root}" -DCMAKE_TOOLCHAIN_FILE="${toolchain}"
  "${consumer}/run.sh" "${scratch}/zip-cmake" "${wine_run}"
}

# An MSVC host links lexiport.lib and sqlite3.lib; MinGW's linker reads the same import libraries,
# so the programs built here through them call the DLLs exactly as an MSVC host's would.
zip_consumer_msvc_libraries() {
  local build="${scratch}/zip-msvc-lib" runtime=(-static-libgcc -static-libstdc++ -static)
  mkdir -p "${build}"
  "${mingw_cc}" -std=c11 "${consumer}/words.c" -I"${zip_root}/include" \
    "${zip_root}/lib/lexiport.lib" "${zip_root}/lib/sqlite3.lib" "${runtime[@]}" -o "${build}/words.exe"
  "${mingw_cxx}" -std=c++20 "${consumer}/quill.cc" -I"${zip_root}/include" \
    "${zip_root}/lib/lexiport.lib" "${zip_root}/lib/sqlite3.lib" "${runtime[@]}" -o "${build}/quill.exe"
  cp "${zip_root}/bin/lexiport.dll" "${zip_root}/bin/sqlite3.dll" "${build}/"
  "${consumer}/run.sh" "${build}" "${wine_run}"
}

zip_tool() {
  [[ "$("${wine_run}" "${zip_root}/bin/lexiport.exe" --version | tr -d '\r')" == "lexiport ${version}" ]]
}

# ---- Source tarball and README -------------------------------------------------------------------
source_tarball() {
  local tree="${scratch}/source"
  mkdir -p "${tree}"
  tar -xzf "${dist}/lexiport-${version}.tar.gz" -C "${tree}"
  [[ "$(ls "${tree}")" == "lexiport-${version}" ]] || { ls "${tree}"; return 1; }
  for file in CMakeLists.txt LICENSE THIRD-PARTY-NOTICES include/lexiport.h docs/lexiport.1.in; do
    [[ -f "${tree}/lexiport-${version}/${file}" ]] || { echo "tarball lacks ${file}"; return 1; }
  done
  # The tarball alone builds the library and the tool.
  cmake -S "${tree}/lexiport-${version}" -B "${tree}/build" -G Ninja -DLEXIPORT_BUILD_TESTS=OFF
  cmake --build "${tree}/build" -j "${jobs}"
}

# The README shows the host example that is built and run here, character for character.
readme_example() {
  local shown
  # The C block that opens with the example's own first line; the README has other C blocks.
  shown="$(awk -v first="$(head -n 1 "${consumer}/words.c")" '
    /^```c$/ {getline line; if (line == first) {inside = 1; print line}; next}
    /^```$/ {if (inside) exit}
    inside' "${root}/README.md")"
  same_lines "README's C example against tests/consumer/words.c" "$(cat "${consumer}/words.c")" "${shown}"
}

check names names
check checksums checksums
check deb-contents deb_contents
check deb-copyright deb_copyright
check deb-fields deb_fields
check deb-depends-cover-needed deb_depends_cover_needed
check lintian lintian_clean
check deb-unpack unpack_debs
check deb-consumer-cmake deb_consumer_cmake
check deb-consumer-pkg-config deb_consumer_pkg_config
check deb-tool-and-man-page deb_tool
check install-tree install_tree
check install-consumer-cmake install_consumer_cmake
check install-consumer-pkg-config install_consumer_pkg_config
check zip-contents zip_contents
check zip-exports zip_exports
check zip-consumer-cmake zip_consumer_cmake
check zip-consumer-msvc-libraries zip_consumer_msvc_libraries
check zip-tool zip_tool
check source-tarball source_tarball
check readme-example readme_example

echo "package: ${passed} passed, ${#failed[@]} failed"
if ((${#failed[@]} > 0)); then
  echo "package: failed checks: ${failed[*]}" >&2
  exit 1
fi
