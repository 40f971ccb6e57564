#pragma once

#include <QString>

#include <cstdio>

// The command line's calls into the system, one file for each system
// (startoptions_posix.cpp, startoptions_win.cpp), which CMake picks; what is
// printed stays in startoptions.cpp.
namespace StartOptionsSystem {

// Shows the text on the console that `stream` leads to, as UTF-16, which a
// console shows whatever its code page. False, with nothing written, when the
// stream leads to no console (a pipe, a file, or any stream on POSIX, where
// the terminal takes the locale's bytes): the bytes are written then.
bool writeToConsole(FILE *stream, const QString &text);

} // namespace StartOptionsSystem
