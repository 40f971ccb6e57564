#!/bin/sh
# Builds the Debian package from the build tree, checks what it installs and
# that the packaged program starts.
set -eu
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cd "$build"
cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb="$(ls "$work"/out/*.deb)"
contents="$(dpkg-deb -c "$deb")"
dpkg-deb -x "$deb" "$work/root"
for f in ./usr/bin/vardelune ./usr/share/applications/vardelune.desktop \
         ./usr/share/icons/hicolor/scalable/apps/vardelune.svg \
         ./usr/share/man/man1/vardelune.1.gz ./usr/share/doc/vardelune/copyright \
         ./usr/share/doc/vardelune/changelog.gz \
         ./usr/share/metainfo/invalid.vardelune.Vardelune.metainfo.xml \
         ./usr/lib/systemd/system/vardelune@.service; do
    echo "$contents" | grep -q " $f\$" || { echo "FAIL: the package lacks $f"; echo "$contents"; exit 1; }
done
depends="$(dpkg-deb -f "$deb" Depends)"
echo "$depends" | grep -q libqt6widgets6 || { echo "FAIL: Depends is '$depends'"; exit 1; }

# Every Qt library the program links comes from a package it depends on.
needed="$(objdump -p "$work/root/usr/bin/vardelune" | awk '/NEEDED/ {print $2}')"
for lib in $(ldd "$work/root/usr/bin/vardelune" | awk '/=>/ {print $1 "=" $3}'); do
    name="${lib%%=*}"
    lib="${lib#*=}"
    echo "$needed" | grep -qx "$name" || continue
    owner="$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null | head -1 | cut -d: -f1)" || true
    case "$owner" in
    libqt6*) echo "$depends" | grep -q "$owner" || { echo "FAIL: $lib comes from $owner, not in Depends"; exit 1; } ;;
    esac
done

# Debian's own checks: no error from lintian, on everything the package
# installs; a metainfo file that AppStream accepts.
command -v lintian >/dev/null 2>&1 || { echo "FAIL: lintian is not installed (scripts/install-deps.sh test)"; exit 1; }
if ! lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
    echo "FAIL: lintian reports errors:"; cat "$work/lintian.log"; exit 1
fi
grep -v '^running with root privileges' "$work/lintian.log" || true
command -v appstreamcli >/dev/null 2>&1 || { echo "FAIL: appstreamcli is not installed (scripts/install-deps.sh test)"; exit 1; }
appstreamcli validate --no-net "$work/root/usr/share/metainfo/invalid.vardelune.Vardelune.metainfo.xml" \
    >"$work/appstream.log" 2>&1 || { echo "FAIL: the metainfo file is not valid:"; cat "$work/appstream.log"; exit 1; }
case "$(file -b "$work/root/usr/bin/vardelune")" in
*"not stripped"*) echo "FAIL: the packaged program is not stripped"; exit 1 ;;
esac
# The desktop's menus and software centres show German texts too.
grep -q '^Comment\[de\]=' "$work/root/usr/share/applications/vardelune.desktop" \
    || { echo "FAIL: the desktop entry has no German comment"; exit 1; }
grep -q '<summary xml:lang="de">' "$work/root/usr/share/metainfo/invalid.vardelune.Vardelune.metainfo.xml" \
    || { echo "FAIL: the metainfo file has no German summary"; exit 1; }
zcat "$work/root/usr/share/man/man1/vardelune.1.gz" | grep -q 'headless' \
    || { echo "FAIL: the manual page does not document the command line"; exit 1; }

# The packaged unit starts the packaged program, and that one answers with no
# display at all.
grep -qx 'ExecStart=/usr/bin/vardelune --headless --port ${VARDELUNE_PORTS} --format json $VARDELUNE_OPTIONS' \
    "$work/root/usr/lib/systemd/system/vardelune@.service" \
    || { echo "FAIL: the packaged unit does not start /usr/bin/vardelune"; exit 1; }
version="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/root/usr/bin/vardelune" --version)"
case "$version" in
"Vardelune "[0-9]*) ;;
*) echo "FAIL: --version printed '$version'"; exit 1 ;;
esac

# The packaged program starts and stays up.
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=offscreen \
    "$work/root/usr/bin/vardelune" >"$work/run.log" 2>&1 &
pid=$!
sleep 2
if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the packaged program ended at once:"; cat "$work/run.log"; exit 1
fi
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "1 passed, 0 failed"
