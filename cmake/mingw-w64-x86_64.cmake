# Cross-building for 64-bit Windows with Debian's MinGW-w64, posix thread
# model (std::thread and std::mutex need it; the win32 model lacks them).
# Used both to build Qt for Windows (scripts/build-qt-windows.sh) and, chained
# from that Qt's qt.toolchain.cmake, to build the program against it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARDELUNE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARDELUNE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARDELUNE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VARDELUNE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VARDELUNE_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VARDELUNE_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${VARDELUNE_MINGW_TRIPLE}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${VARDELUNE_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

# Libraries, headers and packages come only from the MinGW sysroot (and from
# the prefixes a build adds to CMAKE_FIND_ROOT_PATH, such as Qt's); programs
# (moc, rcc, lrelease, ninja) only from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${VARDELUNE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
