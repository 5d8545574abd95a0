#!/usr/bin/env bash
# Runs a Windows program under Wine with the ANSI code page 936 and no Wine chatter.
export WINEDEBUG=-all
export LC_ALL=zh_CN.UTF-8
export WINEPREFIX="${WINEPREFIX:-${HOME}/.wine-lexiport}"
# No Mono or Gecko: the prefix is made without asking to download them.
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
exec wine "$@"
