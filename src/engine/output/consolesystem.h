#pragma once

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

#include <functional>

// The console's calls into the system, one file for each system
// (consolesystem_posix.cpp, consolesystem_win.cpp), which CMake picks: the
// writer of standard output and, on Windows, the console a window program
// borrows. What is written when stays in ConsoleOutput.
namespace ConsoleSystem {

// Whether standard output is a terminal (a console on Windows, not any
// character device: NUL is one too).
bool outputIsTerminal();

struct Written
{
    qsizetype done = 0;
    // Why the write stopped, in the person's language; empty when it did not.
    QString error;
    // The end of the program cut the write short: standard output takes no
    // more, and nobody will read from it for us.
    bool cutShort = false;
};

// The pieces to standard output in one write where the system can gather
// them, straight to the descriptor, not through QFile, which would begin the
// write again after the signal that ends the program interrupted it. When the
// end of the program cuts the write short, the entry begun is still finished
// while the reader takes it, up to begunEntryEnd(done), so that the output
// ends on an entry's end. On a console (toConsole) the UTF-8 is shown as
// UTF-16, whatever its code page.
Written writeOutput(const QByteArrayView *pieces, qsizetype count, bool toConsole,
                    const std::function<qsizetype(qsizetype done)> &begunEntryEnd);

// The console watcher's memory: each arrival of a stream takes and gives
// back a few buffers of up to a few hundred KiB, which the C library would
// otherwise hand back to the system (and take anew, a page fault a page) on
// every turn. Kept for reuse instead, up to a bound; nothing to do where the
// library keeps them anyway.
void keepFreedMemory();

// A window program that prints (help, a usage error, the console watch) has
// its standard output and error lead somewhere: where they lead nowhere they
// are given the console of the program that started it, when there is one.
// Nothing to do where a program always has its streams.
void reachConsole();

// Whether the error output leads anywhere: a program started from a shortcut
// has nothing to tell an error on.
bool errorOutputLeadsSomewhere();

// Writes the rest of an entry that the end of the program cut short, for as
// long as the reader takes some of it: a reader that has taken nothing for
// EntryGrace ms is not waited for. `write` writes some, and gives how much:
// 0 when an interruption came first, -1 when it failed. The bytes written.
template<typename Write>
qsizetype writeWithin(const char *data, qsizetype size, Write write)
{
    constexpr qint64 EntryGrace = 1000;
    qsizetype done = 0;
    QElapsedTimer idle;
    idle.start();
    while (done < size) {
        const qsizetype n = write(data + done, size - done);
        if (n < 0)
            break;
        if (n > 0)
            idle.start();
        else if (idle.hasExpired(EntryGrace))
            break;
        done += n;
    }
    return done;
}

} // namespace ConsoleSystem
