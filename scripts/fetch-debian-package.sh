#!/bin/sh
# Unpacks one of Debian's packages into a folder of the build tree, for tests
# that need a real program of it (fetch-nginx.sh, fetch-prometheus.sh).
# Nothing is installed, so no service is started or enabled on the machine.
# Does nothing when the programs are already there.
#
# Usage: fetch-debian-package.sh TAG PACKAGE FOLDER PROGRAM VERSION-OPTION NOTE [ALSO...]
#   TAG             what its messages begin with (the caller's name)
#   PROGRAM, ALSO   the package's programs the tests run, below FOLDER
#                   (usr/sbin/nginx); PROGRAM's VERSION-OPTION names what was
#                   unpacked
#   NOTE            said where there is no Debian to download from: where the
#                   tests look for the programs instead
set -eu

[ "$#" -ge 6 ] || { echo "usage: fetch-debian-package.sh TAG PACKAGE FOLDER PROGRAM VERSION-OPTION NOTE [ALSO...]" >&2; exit 2; }
tag="$1"
package="$2"
dest="$3"
first="$4"
program="$dest/$first"
version_option="$5"
note="$6"
shift 6

there=yes
for needed in "$first" "$@"; do
    [ -x "$dest/$needed" ] || there=no
done
[ "$there" = yes ] && exit 0

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-deb >/dev/null 2>&1; then
    echo "$tag: not a Debian system; $note" >&2
    exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# apt-get download writes into the current folder and needs no root, but it
# warns when its sandbox user cannot reach that folder.
chmod 755 "$work"
if ! (cd "$work" && apt-get download -q "$package" >"$work/download.log" 2>&1); then
    # A fresh machine may have empty package lists.
    if [ "$(id -u)" -eq 0 ]; then
        sudo=""
    elif command -v sudo >/dev/null 2>&1; then
        sudo="sudo"
    else
        cat "$work/download.log" >&2
        echo "$tag: cannot download Debian's $package package." >&2
        exit 1
    fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    (cd "$work" && apt-get download -q "$package") || {
        echo "$tag: cannot download Debian's $package package." >&2
        exit 1
    }
fi
mkdir -p "$dest"
dpkg-deb -x "$work"/"$package"_*.deb "$dest"
[ -x "$program" ] || { echo "$tag: the package held no $program" >&2; exit 1; }
echo "$tag: unpacked $("$program" "$version_option" 2>&1 | head -n 1) into $dest"
