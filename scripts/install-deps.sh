#!/usr/bin/env bash
# Installs what building and testing lexiport needs on Debian 12, skipping what is present.
# Usage: scripts/install-deps.sh [native|windows|bench|package|all]   (default: all)
set -euo pipefail

want="${1:-all}"
packages=(cmake ninja-build g++ pkg-config libsqlite3-dev googletest libgtest-dev python3 sqlite3 bsdutils)
case "${want}" in
  native) ;;
  windows|package|all) packages+=(g++-mingw-w64-x86-64 wine wine64 locales npm) ;;&
  bench|all) packages+=(libbenchmark-dev hyperfine gnuplot-nox heaptrack python3 time) ;;&
  # scripts/package.sh: Debian packages and their checks, the Windows zip and its MSVC import library.
  package|all) packages+=(dpkg-dev lintian file llvm zip unzip) ;;&
  windows|bench|package|all) ;;
  *) echo "install-deps: unknown set '${want}'" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  # npm may come with Node.js from outside Debian; a working npm command is enough.
  if [[ "${package}" == npm ]] && command -v npm >/dev/null 2>&1; then continue; fi
  dpkg-query -W -f='${Status}' "${package}" 2>/dev/null | grep -q "install ok installed" || missing+=("${package}")
done

if ((${#missing[@]} > 0)); then
  echo "install-deps: installing ${missing[*]}" >&2
  sudo_cmd=()
  [[ "$(id -u)" -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# Wine takes its ANSI code page from the locale: zh_CN.UTF-8 gives code page 936.
if [[ "${want}" == windows || "${want}" == package || "${want}" == all ]]; then
  if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
    sudo_cmd=()
    [[ "$(id -u)" -ne 0 ]] && sudo_cmd=(sudo)
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null ||
      echo 'zh_CN.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo_cmd[@]}" locale-gen >/dev/null
  fi
fi
