#!/bin/sh
# Installs what a fresh Debian machine lacks to build and run Vardelune
# ("run"), also to test it ("test"), to benchmark it ("bench"), to fuzz its
# parsers ("fuzz"), to build it for Windows ("windows") or to test that build
# under Wine ("test-windows"). Does nothing when all is there.
set -eu

what="${1:-run}"

packages="cmake make g++ qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n qt6-qpa-plugins libqt6svg6 libgl-dev fonts-dejavu-core fonts-liberation2"
# OpenSSL's libcrypto makes the self-signed certificate of --tls, and Qt's
# TLS speaks through its OpenSSL backend (libssl3, which libssl-dev brings).
packages="$packages libssl-dev"
# Without a desktop the program is started under a virtual one, as the
# message of scripts/run.sh suggests: xvfb-run and what it needs.
packages="$packages xvfb xauth"
if [ "$what" = "bench" ]; then
    # The benchmark's baseline: socat taking a stream into /dev/null (or a
    # file); strace and perf count the console watcher's system calls (perf
    # also shows where the time goes).
    packages="$packages socat strace linux-perf"
fi
if [ "$what" = "fuzz" ]; then
    # libFuzzer and the sanitizers' runtimes come with clang, not with g++.
    packages="$packages clang libclang-rt-14-dev"
fi
if [ "$what" = "windows" ] || [ "$what" = "test-windows" ]; then
    # Qt for Windows is built from Debian's qt6-base source with Debian's
    # MinGW-w64 (posix threads: Qt needs std::thread); the host's Qt gives
    # moc, rcc and the translation tools, and Qt's own German texts. NSIS
    # makes the installer, Wine runs the tests, Xvfb gives them a display.
    packages="$packages g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools"
    packages="$packages binutils-mingw-w64-x86-64 ninja-build zstd dpkg-dev nsis"
    # The program's icon, drawn from its SVG as PNGs and an .ico.
    packages="$packages librsvg2-bin icoutils"
    if [ "$what" = "test-windows" ]; then
        # The update tests' nginx runs on the Linux side (fetch-nginx.sh), the
        # end-to-end run connects from Linux and takes a screenshot.
        packages="$packages wine64 xvfb xauth python3 python3-xlib util-linux"
        # What Wine's X11 driver loads when it draws a window, and its own
        # fonts (recommended by wine64, which is installed without them).
        packages="$packages libxrender1 libxrandr2 libxi6 libxcursor1 libxcomposite1 libxinerama1"
        packages="$packages libxfixes3 libxxf86vm1 fonts-wine"
        packages="$packages libcrypt1 libpcre2-8-0 libssl3 zlib1g"
    fi
fi
if [ "$what" = "test" ]; then
    # No web server package: the update tests unpack nginx's program into the
    # build tree (fetch-nginx.sh) and need only the libraries it links. No
    # Prometheus either: the metrics tests unpack Debian's prometheus and
    # promtool the same way (fetch-prometheus.sh); they need the C library
    # alone.
    # dpkg-dev computes the Debian package's dependencies; lintian and
    # appstream check the package and its metainfo.
    packages="$packages xvfb xauth xdotool xclip python3 python3-xlib"
    packages="$packages libcrypt1 libpcre2-8-0 libssl3 zlib1g"
    packages="$packages dpkg-dev binutils file lintian appstream"
    # systemd-analyze checks the service unit.
    packages="$packages systemd"
    # A D-Bus session and the accessibility bus, for what a screen reader is
    # told.
    packages="$packages dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0"
    # A system tray that runs under Xvfb, for the tray icon, and a
    # notification service (with dbus-bin's dbus-send, which dunstctl
    # speaks through), for the notices.
    packages="$packages trayer dunst dbus-bin"
    # Memcheck, which sees inside Qt where the sanitizers do not, for the
    # log's menu items that open a dialog; hexdump, which the hex view's
    # rows are held to.
    packages="$packages valgrind bsdextrautils"
    # The TLS port's real clients: Python's ssl, openssl s_client, curl.
    packages="$packages openssl curl"
fi

if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "install-deps: not a Debian system; install CMake, a C++20 compiler and Qt 6 (Widgets, Network, Test) yourself." >&2
    exit 0
fi

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    echo "install-deps: these packages are missing and there is no sudo to install them:$missing" >&2
    exit 1
fi

echo "install-deps: installing$missing"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
