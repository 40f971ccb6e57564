#pragma once

// Standard output as the system sees it, one file for each system
// (standardoutput_posix.cpp, standardoutput_win.cpp), which CMake picks.
namespace StandardOutput {

// Whether it may go away while the program runs: a terminal may hang up, the
// reader of a pipe or a socket may end. A file or a device stays.
bool mayGo();

// Whether it has: its terminal hung up, or nobody is left to read it. Never
// waits; false whenever it cannot be told.
bool gone();

} // namespace StandardOutput
