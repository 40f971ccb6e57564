#!/bin/sh
# Unpacks Debian's nginx program into a folder of the build tree for the
# update tests. Nothing is installed, so no web server is started or enabled
# on the machine. Does nothing when it is already there.
set -eu

dest="${1:?usage: fetch-nginx.sh FOLDER}"
program="$dest/usr/sbin/nginx"
[ -x "$program" ] && exit 0

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-deb >/dev/null 2>&1; then
    echo "fetch-nginx: not a Debian system; the update tests look for an nginx program in the PATH." >&2
    exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# apt-get download writes into the current folder and needs no root, but it
# warns when its sandbox user cannot reach that folder.
chmod 755 "$work"
if ! (cd "$work" && apt-get download -q nginx >"$work/download.log" 2>&1); then
    # A fresh machine may have empty package lists.
    if [ "$(id -u)" -eq 0 ]; then
        sudo=""
    elif command -v sudo >/dev/null 2>&1; then
        sudo="sudo"
    else
        cat "$work/download.log" >&2
        echo "fetch-nginx: cannot download Debian's nginx package." >&2
        exit 1
    fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    (cd "$work" && apt-get download -q nginx) || { echo "fetch-nginx: cannot download Debian's nginx package." >&2; exit 1; }
fi
mkdir -p "$dest"
dpkg-deb -x "$work"/nginx_*.deb "$dest"
[ -x "$program" ] || { echo "fetch-nginx: the package held no $program" >&2; exit 1; }
echo "fetch-nginx: unpacked $("$program" -v 2>&1) into $dest"
