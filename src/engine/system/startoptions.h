#pragma once

#include <QList>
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
    // The first port asked for: the window's one port.
    std::optional<int> port;
    // Every port asked for, each once, in the order first given: the console
    // watcher watches them all, the window takes one.
    QList<int> ports;
    // The one address to listen on (the console watcher's); every address
    // when empty.
    QString address;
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
    // --metrics: the address the metrics are served on (127.0.0.1 unless
    // one is given) and its port; no metrics with port 0.
    QString metricsAddress;
    quint16 metricsPort = 0;
    // The port speaks TLS: with the person's certificate and key (PEM), or,
    // with neither, with the program's own self-signed one.
    bool tls = false;
    QString tlsCertificate;
    QString tlsKey;
    // Help: the help text; Version: the version line; UsageError: what is
    // wrong, then where to find the help.
    QString message;
};

// Reads the arguments (the program's name first) with Qt's conventions. Needs
// a QCoreApplication, as Qt's help text does, but no display.
StartOptions ParseCommandLine(const QStringList &arguments);

// The ports the window watches, from its field and the command line alike.
constexpr bool IsWatchablePort(int port)
{
    return port > 0 && port < 10000;
}

// The ports the console watcher takes: any TCP port.
constexpr bool IsConsolePort(int port)
{
    return port > 0 && port < 65536;
}

// Writes the text to a standard stream at once, in the locale's encoding.
void PrintText(FILE *stream, const QString &text);

// Exit statuses: it worked, it failed, it was asked wrongly.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;
