/*
 * Turns the program's arguments into a StartOptions value, and writes text to a stream.
 * ParseCommandLine declares the options, has Qt parse them, then answers a parse error, the help
 * and the version in that order before it checks values and how options combine. The first thing
 * wrong ends the check, and the caller gets a usage-error mode with a finished message instead of
 * half-filled options. The helpers above it read ports and the metrics address and word the
 * messages. Parsing itself prints nothing and ends nothing: the result's mode and message carry
 * the outcome, and PrintText can put such a text on a stream.
 */
#include "engine/system/startoptions.h"

#include "engine/system/startoptionssystem.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QSet>

namespace {

// The command line's own texts, for the translations.
struct CommandLine
{
    // The macro gives this plain struct a static tr(), so free functions and lambdas can translate
    // under one context without a QObject.
    Q_DECLARE_TR_FUNCTIONS(CommandLine)
};

QString helpText(const QCommandLineParser &parser)
{
    // Qt's text opens with the usage line, which holds the program's name as it was started; the
    // rest of the text is passed on as Qt made it.
    QString text = parser.helpText();
    // Qt names the program by the path it was started by (a build folder's,
    // the whole path Windows gives it); the usage line shows the name a
    // person types.
    const QString program = QCoreApplication::arguments().value(0);
    // An empty name must count as not found: indexOf("") would give 0, and the replace below would
    // then insert text at the very start.
    const qsizetype at = program.isEmpty() ? -1 : text.indexOf(program);
    // Just the first line is changed. The same word further down, in a description, is not the
    // program's path and must stay.
    if (at >= 0 && at < text.indexOf(QLatin1Char('\n'))) {
#ifdef Q_OS_WIN
        // completeBaseName drops the last extension alone, so "C:\tools\watch.exe" becomes
        // "watch".
        text.replace(at, program.size(), QFileInfo(program).completeBaseName());
#else
        // A dot has no special meaning in a program's name here, so the whole last part of the
        // path is kept: "/opt/bin/watch.new" becomes "watch.new".
        text.replace(at, program.size(), QFileInfo(program).fileName());
#endif
    }
    return text;
}

// What is wrong and where the help is, as command-line tools say it; the
// whole help would bury the one line that matters.
QString usageError(const QString &what)
{
    // The application name must be set before the command line is parsed, or the message opens
    // with whatever name Qt falls back on. The text ends with its own line feed, so it can be
    // printed as it is.
    const QString program = QCoreApplication::applicationName().toLower();
    return program + QStringLiteral(": ") + what + QLatin1Char('\n')
           + CommandLine::tr("Try '%1 --help' for more information.").arg(program) + QLatin1Char('\n');
}

// [ADDRESS:]PORT, an IPv6 address in brackets; false when it is not one.
bool parseMetricsAddress(const QString &text, QString &address, quint16 &port)
{
    QString host = QStringLiteral("127.0.0.1");
    QString portText = text;
    if (text.startsWith(QLatin1Char('['))) {
        // For "[::1]:9300" the "]:" is found at 4, so the host is the 3 characters from 1, "::1",
        // and the port text starts at 6, "9300". The brackets are what tells the address's colons
        // from the one before the port.
        const qsizetype close = text.indexOf(QStringLiteral("]:"));
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        portText = text.mid(close + 2);
        // QHostAddress parses literal addresses and looks up no names, so a host name has no known
        // protocol and is refused. So is an IPv4 address in brackets.
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return false;
    } else if (const qsizetype colon = text.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        host = text.left(colon);
        portText = text.mid(colon + 1);
        // An IPv6 address without brackets ends up here, since "::1:9300" is split at its last
        // colon into "::1" and "9300"; asking for IPv4 refuses it. An empty host, as in ":9300",
        // is refused too.
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv4Protocol)
            return false;
    }
    bool ok = false;
    // Read as a uint and narrowed after the range check: 65536 put straight into a quint16 would
    // wrap to 0.
    const uint value = portText.toUInt(&ok, 10);
    // toUInt takes a leading plus sign, so "+80" needs a test of its own.
    if (!ok || value < 1 || value > 65535 || portText.startsWith(QLatin1Char('+')))
        return false;
    // The outputs are written only once everything has passed, so a refused text leaves the
    // caller's values alone. The address is stored in QHostAddress's own spelling, not in the
    // typed one.
    address = QHostAddress(host).toString();
    port = quint16(value);
    return true;
}

// The ports of one --port: numbers and ranges (8000-8010), split by
// commas, each added to `ports` unless it is there already (a range and a
// list may well overlap). An error's text, or nothing.
QString addPorts(const QString &text, bool console, QList<int> *ports, QSet<int> *seen)
{
    // Digits alone are let through, as toInt would also take a sign. An empty text passes the loop
    // but fails in toInt, so "22,,23" and a comma at the end are errors; a number too large for an
    // int fails there as well. Blanks around a number are dropped, so "22, 23" works when quoted.
    const auto number = [](QStringView digits, int *value) {
        digits = digits.trimmed();
        for (QChar c : digits) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        bool ok = false;
        *value = digits.toInt(&ok, 10);
        return ok;
    };
    // Names the one number at fault rather than the whole list, with the limits that match the
    // mode.
    const auto badPort = [console](QStringView item) {
        return console ? CommandLine::tr("Invalid port number '%1'. Port number must be between 1 and 65535.")
                                 .arg(item.trimmed())
                       : CommandLine::tr("Invalid port number '%1'. Port number must be between 1 and 9999.")
                                 .arg(item.trimmed());
    };
    // The two modes have different limits, so the same number can be right with --headless and
    // wrong without it.
    const auto takes = [console](int port) { return console ? IsConsolePort(port) : IsWatchablePort(port); };
    for (QStringView item : QStringView(text).split(QLatin1Char(','))) {
        // Split at the first dash. In "1-2-3" the last port would be "2-3", which the digit test
        // refuses; "-5" has an empty first port and is refused as well.
        const qsizetype dash = item.indexOf(QLatin1Char('-'));
        int first = 0;
        int last = 0;
        if (dash < 0) {
            if (!number(item, &first) || !takes(first))
                return badPort(item);
            // A single port is treated as a range of one, so the loop below serves both forms.
            last = first;
        } else {
            if (!number(item.first(dash), &first) || !takes(first))
                return badPort(item.first(dash));
            if (!number(item.sliced(dash + 1), &last) || !takes(last))
                return badPort(item.sliced(dash + 1));
            if (first > last)
                return CommandLine::tr("Invalid port range '%1': its first port is above its last.")
                        .arg(item.trimmed());
        }
        // A set beside the list: a range as wide as 1-65535 stays quick.
        for (int port = first; port <= last; ++port) {
            // The first mention decides a port's place: "22,20-23" gives 22, 20, 21, 23. As the
            // caller hands over the same set for each --port, repeats across options are dropped
            // too.
            if (!seen->contains(port)) {
                seen->insert(port);
                ports->append(port);
            }
        }
    }
    // An empty text means success. After an error the list may already hold the ports of earlier
    // items, so the caller must not use it.
    return QString();
}

} // namespace

// The arguments must start with the program's name, as QCoreApplication::arguments() gives them,
// because Qt's parser skips the first one.
StartOptions ParseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
            CommandLine::tr("Watches TCP ports, or UDP ports with --udp: logs every connection request with the "
                            "client's address and the time, optionally what the client sends, and each close."));
    // Both built-in options are kept as objects because their presence is tested by hand after
    // parsing.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // The help promises limits that are enforced in addPorts; the two must be changed together.
    const QCommandLineOption port(QStringLiteral("port"),
                                  CommandLine::tr("The port to watch for this start, 1 to 9999. With --headless any "
                                                  "port, 1 to 65535, and as many as wanted: a list with ranges "
                                                  "(22,23,8000-8010), and the option given again."),
                                  QStringLiteral("N"));
    const QCommandLineOption address(QStringLiteral("address"),
                                     CommandLine::tr("With --headless: listen on this address alone (an IPv4 or IPv6 "
                                                     "address, such as 127.0.0.1 or ::1); without it, on every "
                                                     "address."),
                                     QStringLiteral("ADDRESS"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    CommandLine::tr("Start listening at once, as if Listen were pressed."));
    const QCommandLineOption watchData(QStringLiteral("watch-data"),
                                       CommandLine::tr("Log what the client sends (Watch Client Data)."));
    const QCommandLineOption lock(QStringLiteral("lock"),
                                  CommandLine::tr("Turn every request away and log it as blocked (Lock Port)."));
    const QCommandLineOption beep(QStringLiteral("beep"),
                                  CommandLine::tr("Beep on each connection (Beep on Connect)."));
#ifdef Q_OS_WIN
    // No SIGHUP on Windows: the file is followed when it is moved away.
    const QString logHelp = CommandLine::tr("Append every entry to FILE as it is logged. FILE may be read, renamed or "
                                            "deleted meanwhile: the next entry goes to a new FILE under its name.");
#else
    const QString logHelp = CommandLine::tr("Append every entry to FILE as it is logged. SIGHUP reopens it.");
#endif
    const QCommandLineOption logFile(QStringLiteral("log"), logHelp, QStringLiteral("FILE"));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      CommandLine::tr("No window: watch the ports and write "
                                                      "every entry to standard output."));
    // The default given here is what value() returns when the option is absent, so the check
    // further down sees "text" and needs no case for a missing option.
    const QCommandLineOption format(
            QStringLiteral("format"),
            CommandLine::tr("With --headless: the log's text (text, the default) or one JSON object per "
                            "entry and line (json)."),
            QStringLiteral("text|json"), QStringLiteral("text"));
    const QCommandLineOption notify(QStringLiteral("notify"),
                                    CommandLine::tr("Give a desktop notification for each connection (Notify on "
                                                    "Connect)."));
    const QCommandLineOption logFormat(QStringLiteral("log-format"),
                                       CommandLine::tr("The form of the --log file: the log's entries (text, the "
                                                       "default) or JSON Lines with the date (json)."),
                                       QStringLiteral("text|json"), QStringLiteral("text"));
    const QCommandLineOption metrics(QStringLiteral("metrics"),
                                     CommandLine::tr("Serve the watch's metrics for Prometheus at "
                                                     "http://ADDRESS:PORT/metrics; on 127.0.0.1 unless an address "
                                                     "is given (an IPv6 one in brackets: [::1]:9300)."),
                                     QStringLiteral("[ADDRESS:]PORT"));
    const QCommandLineOption tls(QStringLiteral("tls"),
                                 CommandLine::tr("The port speaks TLS; without --tls-cert, with a self-signed "
                                                 "certificate made once and kept, its SHA-256 fingerprint on "
                                                 "standard error. The program then sends the TLS handshake. Not "
                                                 "with --udp."));
    const QCommandLineOption tlsCert(QStringLiteral("tls-cert"),
                                     CommandLine::tr("The port speaks TLS with this certificate (PEM, the server's "
                                                     "first, then its chain); needs --tls-key."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                                    CommandLine::tr("The certificate's private key (PEM), readable by its owner alone; "
                                                    "an encrypted one's passphrase from VARDELUNE_TLS_KEY_PASSPHRASE."),
                                    QStringLiteral("FILE"));
#ifdef Q_OS_WIN
    const QString dropsHelp = CommandLine::tr("Windows does not count the datagrams it drops when they come faster "
                                              "than they are taken.");
#else
    const QString dropsHelp = CommandLine::tr("Datagrams the system drops when they come faster than they are taken "
                                              "are counted where it says how many (Linux).");
#endif
    const QCommandLineOption udp(
            QStringLiteral("udp"),
            CommandLine::tr("Watch the port's UDP datagrams instead of its TCP connections: each datagram is logged "
                            "with its sender's address and port. There is no connection, so there is no close "
                            "entry and no one-client rule; Lock Port logs each datagram as blocked. Not with TLS.")
                    + QLatin1Char(' ') + dropsHelp);
    // An option has to be in this list to be recognised: one that is declared above but left out
    // here would be reported as unknown when typed. Pointers spare a copy of each option.
    for (const QCommandLineOption *o : {&port, &address, &listen, &watchData, &lock, &beep, &notify, &logFile,
                                        &logFormat, &headless, &format, &metrics, &tls, &tlsCert, &tlsKey, &udp})
        parser.addOption(*o);

    StartOptions options;
    // parse() reports back, whereas process() would print and exit by itself. Unknown options and
    // missing values are found here, before the help is looked at, so "--help" beside an unknown
    // option is still a usage error.
    if (!parser.parse(arguments)) {
        options.mode = StartOptions::Mode::UsageError;
        options.message = usageError(parser.errorText());
        return options;
    }
    // Answered before the values are checked, so "--help --port 0" shows the help rather than
    // complaining about the port.
    if (parser.isSet(help)) {
        options.mode = StartOptions::Mode::Help;
        options.message = helpText(parser);
        return options;
    }
    if (parser.isSet(version)) {
        options.mode = StartOptions::Mode::Version;
        options.message = QCoreApplication::applicationName() + QLatin1Char(' ')
                          + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return options;
    }
    // Starts from fresh options, so nothing already read into the real ones goes out with an
    // error.
    const auto wrong = [&](const QString &what) {
        StartOptions bad;
        bad.mode = StartOptions::Mode::UsageError;
        bad.message = usageError(what);
        return bad;
    };
    if (!parser.positionalArguments().isEmpty())
        return wrong(CommandLine::tr("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
    // The window watches one port of 1 to 9999; the console watcher any
    // number of any port.
    const bool console = parser.isSet(headless);
    QList<int> ports;
    QSet<int> seen;
    for (const QString &text : parser.values(port)) {
        const QString error = addPorts(text, console, &ports, &seen);
        if (!error.isEmpty())
            return wrong(error);
    }
    // Counted after repeats are dropped, so "--port 80 --port 80" is one port and is fine for the
    // window.
    if (ports.size() > 1 && !console)
        return wrong(CommandLine::tr("The window watches one port; more than one needs --headless."));
    // The first port as typed, not the lowest: "23,22" gives 23. Without --port it keeps its
    // default, which the --headless check below relies on.
    if (!ports.isEmpty())
        options.port = ports.constFirst();
    options.ports = ports;
    if (parser.isSet(address)) {
        if (!console)
            return wrong(CommandLine::tr("--address is for --headless."));
        QHostAddress listenOn;
        if (!listenOn.setAddress(parser.value(address).trimmed()))
            return wrong(CommandLine::tr("Invalid address '%1': give an IPv4 or IPv6 address, such as 127.0.0.1 "
                                         "or ::1.")
                                 .arg(parser.value(address)));
        // Stored in Qt's normal form, so "0:0:0:0:0:0:0:1" becomes "::1".
        options.address = listenOn.toString();
    }
    options.listen = parser.isSet(listen);
    options.watchData = parser.isSet(watchData);
    options.lock = parser.isSet(lock);
    options.beep = parser.isSet(beep);
    options.notify = parser.isSet(notify);
    options.udp = parser.isSet(udp);
    if (parser.isSet(logFile)) {
        options.logFile = parser.value(logFile);
        // An option can be set and still have an empty value, as in "--log=".
        if (options.logFile.isEmpty())
            return wrong(CommandLine::tr("--log needs the name of a file."));
    }
    if (parser.isSet(metrics)) {
        const QString text = parser.value(metrics);
        if (!parseMetricsAddress(text, options.metricsAddress, options.metricsPort))
            return wrong(CommandLine::tr("Invalid metrics address '%1': give PORT (1 to 65535), ADDRESS:PORT or "
                                         "[IPv6 ADDRESS]:PORT.")
                                 .arg(text));
    }
    // The comparison is exact, so "JSON" is refused. The value is checked even without --headless,
    // where the option itself is refused further down.
    const QString formatName = parser.value(format);
    if (formatName == QLatin1String("json"))
        options.format = StartOptions::Format::Json;
    else if (formatName != QLatin1String("text"))
        return wrong(CommandLine::tr("Unknown format '%1': use text or json.").arg(formatName));

    const QString logFormatName = parser.value(logFormat);
    if (logFormatName == QLatin1String("json"))
        options.logFormat = StartOptions::Format::Json;
    else if (logFormatName != QLatin1String("text"))
        return wrong(CommandLine::tr("Unknown log format '%1': use text or json.").arg(logFormatName));
    // Tests whether the option was typed, not its value, which is "text" by default and would tell
    // nothing.
    if (parser.isSet(logFormat) && options.logFile.isEmpty())
        return wrong(CommandLine::tr("--log-format needs --log FILE."));

    options.tlsCertificate = parser.value(tlsCert);
    options.tlsKey = parser.value(tlsKey);
    // Differs when exactly one of the two was given. Neither is fine, and leaves both names empty.
    if (parser.isSet(tlsCert) != parser.isSet(tlsKey))
        return wrong(CommandLine::tr("--tls-cert and --tls-key go together: give both, or --tls alone."));
    if (parser.isSet(tlsCert) && (options.tlsCertificate.isEmpty() || options.tlsKey.isEmpty()))
        return wrong(CommandLine::tr("--tls-cert and --tls-key need the names of files."));
    // A certificate turns TLS on by itself, so --tls may be left out beside it. The pair check
    // above means that a key has come with it.
    options.tls = parser.isSet(tls) || parser.isSet(tlsCert);
    // TLS runs over a connection; a datagram port has none.
    if (options.tls && options.udp)
        return wrong(CommandLine::tr("--udp cannot be used with TLS: TLS needs a TCP connection."));

    if (parser.isSet(headless)) {
        options.mode = StartOptions::Mode::Headless;
        // Checked after all ports were read, so a mistyped port gets its own message instead of
        // this one.
        if (!options.port)
            return wrong(CommandLine::tr("--headless needs --port N."));
        if (options.beep)
            return wrong(CommandLine::tr("--beep needs the window; it cannot be used with --headless."));
        if (options.notify)
            return wrong(CommandLine::tr("--notify needs the window; it cannot be used with --headless."));
        // There is no window to press Listen in, so listening is implied whether or not --listen
        // was given.
        options.listen = true;
    } else if (parser.isSet(format)) {
        // isSet is needed here because the default value would look the same as a typed "text".
        return wrong(CommandLine::tr("--format is for --headless."));
    }
    return options;
}

void PrintText(FILE *stream, const QString &text)
{
    // True means the text has been dealt with; going on would write it a second time.
    if (StartOptionsSystem::writeToConsole(stream, text))
        return;
    // Otherwise the text goes out as bytes in the system's local encoding, with an explicit
    // length.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // A stream that leads to a pipe or a file is usually buffered in blocks; the flush hands the
    // text over at once instead of when the buffer fills or the program ends.
    std::fflush(stream);
}
