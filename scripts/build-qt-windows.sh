#!/bin/sh
# Builds Qt for 64-bit Windows from Debian's own qt6-base source, the version
# of the host's qt6-base-dev, with Debian's MinGW-w64, once per machine; later
# runs restore it from the cache. Prints the Qt prefix on the last line of its
# output (the only line on standard output).
#
# The cache lives outside the source tree, in $VARDELUNE_CACHE (default
# ~/.cache/vardelune), as a .tar.zst named after the Qt source version and a
# hash of the configure options and the toolchain file: a change of either
# builds anew, and nothing stale is ever taken. The unpacked prefix sits next
# to the tarball; when it is gone, the tarball is unpacked again.
#
# Only what the program and its tests need is built (Core, Gui, Widgets,
# Network, Test, the windows platform plugin and the Windows style), so that
# a CI machine with two cores builds it in reasonable time.
#
# Environment: VARDELUNE_CACHE, JOBS (parallel build jobs, default nproc).
set -eu

here="$(cd "$(dirname "$0")/.." && pwd)"
toolchain="$here/cmake/mingw-w64-x86_64.cmake"
cache="${VARDELUNE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vardelune}"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

log() { echo "build-qt-windows: $*" >&2; }
die() { log "$*"; exit 1; }

# The source version, not the binary one: a binNMU of qt6-base-dev carries a
# "+bN" suffix that the source package has not.
qt_source_version="$(dpkg-query -W -f='${source:Version}' qt6-base-dev 2>/dev/null)" ||
    die "qt6-base-dev is not installed (scripts/install-deps.sh windows installs it)"
[ -n "$qt_source_version" ] || die "cannot read the version of qt6-base-dev"
case "$qt_source_version" in
*[!A-Za-z0-9.+~:-]*) die "unexpected qt6-base-dev version: $qt_source_version" ;;
esac
# File names of source packages leave out the epoch.
qt_file_version="${qt_source_version#*:}"
qt_upstream_version="${qt_file_version%-*}"
qt_upstream_version="${qt_upstream_version%+dfsg*}"

# Everything that changes what is built goes into the key: keep options here.
# Left out: sql, printsupport, dbus, concurrent, xml, OpenGL and Vulkan (the
# program paints with the raster engine), the JPEG and GIF image formats.
# Direct2D stays: Qt 6.4 builds its DirectWrite font database, which the
# windows platform plugin links, only with it. Leaving out the widgets the
# program has none of (graphics view, MDI, undo...) would save only 2%.
# FreeType (Qt's own copy) stays: the offscreen platform plugin of the tests
# needs it; Windows itself draws with DirectWrite. OpenSSL is off: the
# Schannel backend gives TLS on Windows. The dfsg tarball lacks wintab, which
# tablet events need.
qt_options="
-DCMAKE_BUILD_TYPE=Release
-DBUILD_SHARED_LIBS=ON
-DQT_HOST_PATH=/usr
-DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
-DQT_BUILD_EXAMPLES=OFF
-DQT_BUILD_TESTS=OFF
-DQT_BUILD_BENCHMARKS=OFF
-DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
-DFEATURE_sql=OFF
-DFEATURE_printsupport=OFF
-DFEATURE_dbus=OFF
-DFEATURE_concurrent=OFF
-DFEATURE_xml=OFF
-DFEATURE_opengl=OFF
-DINPUT_opengl=no
-DFEATURE_vulkan=OFF
-DFEATURE_openssl=OFF
-DINPUT_openssl=no
-DFEATURE_schannel=ON
-DFEATURE_system_zlib=OFF
-DFEATURE_zstd=OFF
-DFEATURE_jpeg=OFF
-DFEATURE_gif=OFF
-DFEATURE_freetype=ON
-DFEATURE_system_freetype=OFF
-DFEATURE_tabletevent=OFF
-DFEATURE_sspi=ON
"
key_hash="$( (echo "$qt_source_version"; echo "$qt_options"; cat "$toolchain") | sha256sum | cut -c1-12)"
name="qt6-base-${qt_file_version}-mingw64-${key_hash}"
tarball="$cache/$name.tar.zst"
prefix="$cache/$name"
stamp="$prefix/.vardelune-qt"

mkdir -p "$cache"

# One build at a time in the cache: two at once would build in the same work
# folder and install into the same prefix, each over the other's files. The
# lock goes with this script's end; a second one waits for it, then takes
# what the first left in the cache.
exec 9>>"$cache/lock"
if ! flock -n 9; then
    log "waiting for another build of Qt for Windows in $cache to finish"
    flock 9
fi

# Qt for Windows is built without its translations (another source
# package); Qt's own German texts are the host's, of the same Qt version:
# the test programs find them where Qt looks, in the prefix.
done_with() {
    qm=/usr/share/qt6/translations/qtbase_de.qm
    if [ -f "$qm" ]; then
        mkdir -p "$1/translations"
        cmp -s "$qm" "$1/translations/qtbase_de.qm" || cp "$qm" "$1/translations/qtbase_de.qm"
    else
        log "no $qm (qt6-translations-l10n): Qt's own texts stay English under Wine"
    fi
    echo "$1"
    exit 0
}

if [ -f "$stamp" ] && [ -x "$prefix/bin/qt-cmake" ]; then
    log "Qt for Windows from the cache: $prefix"
    done_with "$prefix"
fi

if [ -f "$tarball" ]; then
    log "restoring Qt for Windows from $tarball"
    rm -rf "$prefix" "$prefix.partial"
    mkdir -p "$prefix.partial"
    if zstd -dc "$tarball" | tar -x -C "$prefix.partial"; then
        mv "$prefix.partial" "$prefix"
        done_with "$prefix"
    fi
    log "the cached tarball does not unpack; building anew"
    rm -rf "$prefix.partial" "$tarball"
fi

for tool in x86_64-w64-mingw32-g++-posix ninja cmake zstd apt-get dpkg-source; do
    command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (scripts/install-deps.sh windows installs it)"
done

# A build that stopped half way (a full disk, an interrupt) goes on where it
# stopped; anything else starts from nothing.
work="$cache/work-$key_hash"
if [ -f "$work/build/build.ninja" ] && [ -d "$work/src/qtbase" ]; then
    log "going on with the build in $work"
else
    rm -rf "$work"
    mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
    fetch_source=yes
fi

if [ "${fetch_source:-}" = yes ]; then
    # A private apt configuration reaches Debian's source packages without
    # touching the system's: the system's Debian entries, as deb-src.
    sources="$work/apt/sources.list.d"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '
            function flush() {
                if (types ~ /(^|[ \t])deb([ \t]|$)/ && uris ~ /\/debian/ && enabled !~ /^[ \t]*no/) {
                    print "Types: deb-src"
                    print "URIs:" uris
                    print "Suites:" suites
                    print "Components:" comps
                    if (signed != "") print "Signed-By:" signed
                    print ""
                }
                types = uris = suites = comps = signed = enabled = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^Types:/ { sub(/^Types:/, ""); types = $0; next }
            /^URIs:/ { sub(/^URIs:/, ""); uris = $0; next }
            /^Suites:/ { sub(/^Suites:/, ""); suites = $0; next }
            /^Components:/ { sub(/^Components:/, ""); comps = $0; next }
            /^Signed-By:/ { sub(/^Signed-By:/, ""); signed = $0; next }
            /^Enabled:/ { sub(/^Enabled:/, ""); enabled = $0; next }
            END { flush() }
        ' "$f" >>"$sources/debian-src.sources"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n 's|^[ \t]*deb\([ \t].*/debian.*\)$|deb-src\1|p' "$f" >>"$sources/debian-src.list"
    done
    [ -s "$sources/debian-src.sources" ] || [ -s "$sources/debian-src.list" ] ||
        die "no Debian archive among the system's apt sources"

    apt_options="-o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts=$sources
    -o Dir::State::Lists=$work/apt/lists -o Dir::Cache=$work/apt/cache"
    if [ "$(id -u)" -eq 0 ]; then
        # apt's sandbox user could not write into a folder of root's own.
        apt_options="$apt_options -o APT::Sandbox::User=root"
    fi
    log "fetching the source of qt6-base $qt_source_version from Debian"
    # shellcheck disable=SC2086
    apt-get $apt_options -q update >&2
    # apt checks the files against the signed index's checksums; dpkg-source
    # below cannot check the .dsc's inline signature without a keyring.
    # shellcheck disable=SC2086
    (cd "$work/src" && apt-get $apt_options -q source --download-only "qt6-base=$qt_source_version") >&2
    (cd "$work/src" && dpkg-source -x "qt6-base_${qt_file_version}.dsc" qtbase) >&2

fi

log "configuring qtbase $qt_upstream_version for x86_64-w64-mingw32"
started="$(date +%s)"
# shellcheck disable=SC2086
cmake -S "$work/src/qtbase" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    $qt_options >&2
log "building with $jobs jobs"
cmake --build "$work/build" --parallel "$jobs" >&2
# Installed where it is used: the stamp, written last, tells a whole prefix.
rm -rf "$prefix"
cmake --install "$work/build" >&2
finished="$(date +%s)"
seconds=$((finished - started))
log "Qt for Windows built in $seconds s with $jobs jobs"
echo "$qt_source_version $jobs jobs $seconds s" >"$stamp"

# Packed with the prefix at the top, so that it unpacks anywhere.
tar -C "$prefix" -cf - . | zstd -q -10 -T0 -o "$tarball.partial"
mv "$tarball.partial" "$tarball"
rm -rf "$work"
log "cached as $tarball ($(du -h "$tarball" | cut -f1))"
done_with "$prefix"
