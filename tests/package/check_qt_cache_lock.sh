#!/bin/sh
# Two builds of Qt for Windows at once must not share the cache's work
# folder: while one holds the cache, another waits and touches nothing.
# Usage: check_qt_cache_lock.sh SCRIPTS-FOLDER
set -eu
script="$1/build-qt-windows.sh"
if ! dpkg-query -W -f='${Status}' qt6-base-dev 2>/dev/null | grep -q "install ok installed"; then
    echo "SKIP: qt6-base-dev is not installed"
    exit 77
fi
cache="$(mktemp -d)"
trap 'rm -rf "$cache"' EXIT
# The build already going on, as far as the cache can tell.
exec 9>>"$cache/lock"
flock 9
status=0
VARDELUNE_CACHE="$cache" timeout 5 sh "$script" >"$cache/out" 2>"$cache/err" || status=$?
exec 9>&-
if [ "$status" -ne 124 ]; then
    echo "FAIL: the second build did not wait for the first (exit $status):"
    cat "$cache/err"
    exit 1
fi
for made in "$cache"/work-* "$cache"/qt6-base-*; do
    if [ -e "$made" ]; then
        echo "FAIL: the second build wrote into the cache while the first held it: $made"
        exit 1
    fi
done
grep -q "waiting for another build" "$cache/err" || {
    echo "FAIL: the second build did not say why it waits:"
    cat "$cache/err"
    exit 1
}
echo "PASS: a second build waits for the first"
