#!/bin/sh
# Runs a Windows test program under Wine on its own Xvfb display.
# usage: run_under_wine.sh WINE64 WINESERVER PREFIX PROGRAM [ARGS...]
set -u
wine=$1 wineserver=$2
export WINEPREFIX=$3
shift 3
export WINEDEBUG=-all
# No Mono or Gecko install prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# The work area leaves a 40-pixel band at the bottom, as a taskbar would.
export WINESERVER="$wineserver"
exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" sh -c '
  xprop -root -format _NET_WORKAREA 32c -set _NET_WORKAREA 0,0,1280,984 2>/dev/null
  "$0" "$@"; rc=$?
  timeout 60 "$WINESERVER" -w || "$WINESERVER" -k
  exit $rc' "$wine" "$@"
