#!/bin/sh
# Configures the Windows build tree against Qt for Windows, building or
# restoring that Qt first (scripts/build-qt-windows.sh):
#   configure-windows.sh BUILD_DIR [CMAKE_ARGUMENTS...]
# A tree configured against another Qt (its options or version changed) is
# configured anew: CMake would otherwise keep the old Qt's toolchain.
set -eu

build="${1:?usage: configure-windows.sh BUILD_DIR [CMAKE_ARGUMENTS...]}"
shift
here="$(cd "$(dirname "$0")/.." && pwd)"

qt="$("$here/scripts/build-qt-windows.sh")"
toolchain="$qt/lib/cmake/Qt6/qt.toolchain.cmake"
cache="$build/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain" "$cache" &&
    ! grep -qxF "CMAKE_TOOLCHAIN_FILE:UNINITIALIZED=$toolchain" "$cache"; then
    echo "configure-windows: $build was configured against another Qt; configuring it anew" >&2
    rm -rf "$cache" "$build/CMakeFiles"
fi
exec "$qt/bin/qt-cmake" -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" "$@"
