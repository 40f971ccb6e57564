#!/bin/sh
# Runs a Windows program under Wine: CTest's CMAKE_CROSSCOMPILING_EMULATOR
# for the Windows build, usable by hand as well.
#   wine-run.sh WINEPREFIX PROGRAM.exe [ARGUMENTS...]
# The Wine prefix (a folder of the build tree) is made on first use, with
# what the tests need of it; its exit status is the program's.
# scripts/test-windows.sh keeps one Wine server and one X server running for
# a whole test run; without them each program starts its own server, which is
# slower but works the same.
set -eu

prefix="${1:?usage: wine-run.sh WINEPREFIX PROGRAM [ARGUMENTS...]}"
shift
[ $# -ge 1 ] || { echo "usage: wine-run.sh WINEPREFIX PROGRAM [ARGUMENTS...]" >&2; exit 2; }

wine="${VARDELUNE_WINE:-/usr/lib/wine/wine64}"
[ -x "$wine" ] || { echo "wine-run: $wine is missing (scripts/install-deps.sh windows installs wine64)" >&2; exit 2; }

WINEPREFIX="$prefix"
WINEARCH=win64
# Wine's own messages would bury the program's output; a run that needs them
# sets WINEDEBUG itself.
WINEDEBUG="${WINEDEBUG:--all}"
# No Mono and no Gecko: nothing of ours uses them, and their installers would
# ask on the screen.
WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES

if [ ! -f "$prefix/.vardelune-ready" ]; then
    mkdir -p "$prefix"
    # CTest starts many tests at once: one makes the prefix, the others wait.
    exec 9>"$prefix.lock"
    flock 9
    if [ ! -f "$prefix/.vardelune-ready" ]; then
        "$wine" wineboot --init >/dev/null 2>&1 || true
        # The registry reaches its files only when the Wine server ends; the
        # system folder is there at once.
        [ -f "$prefix/drive_c/windows/system32/kernel32.dll" ] ||
            { echo "wine-run: wineboot made no prefix in $prefix" >&2; exit 2; }
        # Without a window manager Wine waits two seconds for every top-level
        # window that closes, unless its windows are not managed.
        "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
        touch "$prefix/.vardelune-ready"
    fi
    exec 9>&-
fi

exec "$wine" "$@"
