#!/bin/sh
# Unpacks Debian's prometheus package (the server and promtool) into a folder
# of the build tree for the metrics tests: the alert rules' tests and a real
# Prometheus scraping a watch. Nothing is installed, so no service is started
# or enabled on the machine. Does nothing when it is already there.
set -eu

dest="${1:?usage: fetch-prometheus.sh FOLDER}"
program="$dest/usr/bin/prometheus"
[ -x "$program" ] && [ -x "$dest/usr/bin/promtool" ] && exit 0

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-deb >/dev/null 2>&1; then
    echo "fetch-prometheus: not a Debian system; the metrics tests look for prometheus and promtool in the PATH." >&2
    exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# apt-get download writes into the current folder and needs no root, but it
# warns when its sandbox user cannot reach that folder.
chmod 755 "$work"
if ! (cd "$work" && apt-get download -q prometheus >"$work/download.log" 2>&1); then
    # A fresh machine may have empty package lists.
    if [ "$(id -u)" -eq 0 ]; then
        sudo=""
    elif command -v sudo >/dev/null 2>&1; then
        sudo="sudo"
    else
        cat "$work/download.log" >&2
        echo "fetch-prometheus: cannot download Debian's prometheus package." >&2
        exit 1
    fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    (cd "$work" && apt-get download -q prometheus) || {
        echo "fetch-prometheus: cannot download Debian's prometheus package." >&2
        exit 1
    }
fi
mkdir -p "$dest"
dpkg-deb -x "$work"/prometheus_*.deb "$dest"
[ -x "$program" ] || { echo "fetch-prometheus: the package held no $program" >&2; exit 1; }
echo "fetch-prometheus: unpacked $("$program" --version 2>&1 | head -n 1) into $dest"
