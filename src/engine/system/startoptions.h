#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <optional>

// What the command line asks of this start.
struct StartOptions
{
    enum class Mode { Window, Headless, Help, Version, UsageError };
    enum class Format { Text, Json };

    Mode mode = Mode::Window;
    std::optional<qint16> port;
    bool listen = false;
    bool watchData = false;
    bool lock = false;
    bool beep = false;
    bool notify = false;
    // The port's datagrams (UDP) rather than its connections (TCP).
    bool udp = false;
    QString logFile;
    Format format = Format::Text;
    // The live log file's form: the log's entries, or the JSON Lines of
    // --format json, which carry the date.
    Format logFormat = Format::Text;
    // Help: the help text; Version: the version line; UsageError: what is
    // wrong, then where to find the help.
    QString message;
};

// Reads the arguments (the program's name first) with Qt's conventions. Needs
// a QCoreApplication, as Qt's help text does, but no display.
StartOptions ParseCommandLine(const QStringList &arguments);

// The ports a watch takes, in the window and on the command line alike.
constexpr bool IsWatchablePort(int port)
{
    return port > 0 && port < 10000;
}

// Writes the text to a standard stream at once, in the locale's encoding.
void PrintText(FILE *stream, const QString &text);

// Exit statuses: it worked, it failed, it was asked wrongly.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;
