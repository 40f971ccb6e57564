#!/bin/sh
# Debian's nginx for the update tests of the Windows build: a test under Wine
# starts this (through a link named nginx-under-wine.exe, so that Windows
# takes it for a program) with the command line it would give nginx, and
# nginx runs on the Linux side, serving the test's folder on loopback.
#
# Two things differ from a start on Linux:
# - the test names its files as Windows sees them (C:/users/...): they are
#   turned into the Unix paths of the Wine prefix's drives, on the command
#   line and in the configuration file;
# - Wine hands a Windows program no handle of a Linux process, so the test
#   cannot stop nginx: nginx is stopped when the test's folder with the
#   configuration goes away (the test removes it as it ends), or after
#   VARDELUNE_NGINX_LIFETIME seconds (a test that crashed).
# VARDELUNE_WINE_NGINX names the nginx program.
set -eu

nginx="${VARDELUNE_WINE_NGINX:?VARDELUNE_WINE_NGINX names no nginx program}"
prefix="${WINEPREFIX:?WINEPREFIX names no Wine prefix}"
lifetime="${VARDELUNE_NGINX_LIFETIME:-600}"

# "s#^C:/#/root/.wine/drive_c/#" and the like, one for each drive the
# prefix has, for paths at the start of a word.
drives=""
for link in "$prefix"/dosdevices/?:; do
    [ -e "$link" ] || continue
    letter="$(basename "$link" | cut -c1)"
    upper="$(echo "$letter" | tr '[:lower:]' '[:upper:]')"
    target="$(readlink -f "$link")"
    target="${target%/}"
    case "$target" in *'#'* | *'\'* | *'&'*) continue ;; esac
    drives="$drives
s#(^|[[:space:]\"';])[$letter$upper]:[/\\\\]#\\1$target/#g"
done

to_unix() {
    printf '%s\n' "$1" | sed -E -e "$drives" -e '/^\//s#\\#/#g'
}

conf=""
set_args=""
previous=""
for arg in "$@"; do
    unix="$(to_unix "$arg")"
    if [ "$previous" = "-c" ]; then
        conf="$unix"
        unix="$unix.unix"
    fi
    previous="$arg"
    set_args="$set_args $(printf '%s' "$unix" | sed "s/'/'\\\\''/g; s/^/'/; s/\$/'/")"
done
[ -n "$conf" ] && [ -f "$conf" ] || { echo "nginx-under-wine: no configuration file (-c FILE) given" >&2; exit 2; }
sed -E -e "$drives" "$conf" >"$conf.unix"

eval "set -- $set_args"
"$nginx" "$@" &
pid=$!
waited=0
while [ -f "$conf" ] && kill -0 "$pid" 2>/dev/null && [ "$waited" -lt $((lifetime * 5)) ]; do
    sleep 0.2
    waited=$((waited + 1))
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
