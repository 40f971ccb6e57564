#!/bin/sh
# Runs the Windows build's test suite under Wine with CTest, then the
# installer from end to end:
#   test-windows.sh BUILD_DIR JOBS [SCREENSHOT.png]
# One X server (Xvfb) and one Wine server are kept for the whole run: Wine's
# start would otherwise dominate every short test. Both are stopped at the
# end, whatever the outcome; the exit status is that of the tests.
set -eu

build="$(cd "${1:?usage: test-windows.sh BUILD_DIR JOBS [SCREENSHOT.png]}" && pwd)"
jobs="${2:-2}"
screenshot="${3:-}"
here="$(cd "$(dirname "$0")/.." && pwd)"
wineserver="${VARDELUNE_WINESERVER:-/usr/lib/wine/wineserver}"

prefix="$(sed -n 's/^VARDELUNE_WINEPREFIX:PATH=//p' "$build/CMakeCache.txt")"
[ -n "$prefix" ] || { echo "test-windows: $build is not a Windows build tree" >&2; exit 2; }
# Debian's python3 carries the X library the screenshot is taken with.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
installer="$(ls "$build"/vardelune-*-win64.exe 2>/dev/null | head -n 1)"

work="$(mktemp -d)"
xvfb_pid=""
wineserver_pid=""
cleanup() {
    if [ -n "$wineserver_pid" ]; then
        WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
        wait "$wineserver_pid" 2>/dev/null || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display and names it on the descriptor it is given.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
i=0
while ! grep -q . "$work/display" 2>/dev/null; do
    i=$((i + 1))
    [ $i -le 100 ] || { echo "test-windows: Xvfb did not start" >&2; exit 2; }
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "test-windows: Xvfb did not start" >&2; exit 2; }
    sleep 0.1
done
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

# The Wine prefix is made before the server that is kept: the one wineboot
# starts goes away on its own once nothing uses it.
WINEPREFIX="$prefix"
export WINEPREFIX
"$here/scripts/wine-run.sh" "$prefix" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
"$wineserver" -w
"$wineserver" -f -p &
wineserver_pid=$!
# The first program of a Wine server starts Wine's services, which keep the
# standard output of that program open for as long as the server lives:
# were it a test's, CTest would wait for its end until the timeout.
"$here/scripts/wine-run.sh" "$prefix" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1

status=0
started="$(date +%s)"
(cd "$build" && ctest --output-on-failure -j"$jobs") || status=$?
echo "test-windows: the suite under Wine took $(($(date +%s) - started)) s"

if [ -z "$installer" ]; then
    # make test-windows always makes it; a run by hand may have none.
    echo "test-windows: no installer in $build (make windows makes it): its end-to-end run left out" >&2
else
    started="$(date +%s)"
    "$python" "$here/scripts/e2e-installer-windows.py" "$here/scripts/wine-run.sh" "$prefix" "$installer" ${screenshot:+"$screenshot"} ||
        status=1
    echo "test-windows: the installer's end-to-end run took $(($(date +%s) - started)) s"
fi
exit $status
