#!/bin/sh
# Runs a Windows test program under Wine without prompts or noise. Every run
# shares one prefix, made on first use.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${WINEPREFIX:-${HOME:-/root}/.wine-gcf-wcx}"
exec wine "$@"
