#!/bin/sh
# Runs a Windows test program under Wine without prompts or noise. Every run
# shares one prefix, made on first use.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${WINEPREFIX:-${HOME:-/root}/.wine-gcf-wcx}"
# Wine's server and its background programs, which the first program of a
# run starts, would hold that program's output open for seconds after it
# ends, and CTest waits for the output to close: start them on no output
# first (at once when they run already).
wine cmd /c exit </dev/null >/dev/null 2>&1
exec wine "$@"
