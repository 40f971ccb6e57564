#include "engine/system/startoptions.h"

#include "engine/system/startoptionssystem.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace {

// The command line's own texts, for the translations.
struct CommandLine
{
    Q_DECLARE_TR_FUNCTIONS(CommandLine)
};

QString helpText(const QCommandLineParser &parser)
{
    QString text = parser.helpText();
    // Qt names the program by the path it was started by (a build folder's,
    // the whole path Windows gives it); the usage line shows the name a
    // person types.
    const QString program = QCoreApplication::arguments().value(0);
    const qsizetype at = program.isEmpty() ? -1 : text.indexOf(program);
    if (at >= 0 && at < text.indexOf(QLatin1Char('\n'))) {
#ifdef Q_OS_WIN
        text.replace(at, program.size(), QFileInfo(program).completeBaseName());
#else
        text.replace(at, program.size(), QFileInfo(program).fileName());
#endif
    }
    return text;
}

// What is wrong and where the help is, as command-line tools say it; the
// whole help would bury the one line that matters.
QString usageError(const QString &what)
{
    const QString program = QCoreApplication::applicationName().toLower();
    return program + QStringLiteral(": ") + what + QLatin1Char('\n')
           + CommandLine::tr("Try '%1 --help' for more information.").arg(program) + QLatin1Char('\n');
}

} // namespace

StartOptions ParseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
            CommandLine::tr("Watches one TCP port: logs every connection request with the client's "
                            "address and the time, optionally what the client sends, and each close."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  CommandLine::tr("The port to watch for this start, 1 to 9999."), QStringLiteral("N"));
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
    const QCommandLineOption headless(QStringLiteral("headless"), CommandLine::tr("No window: watch the port and write "
                                                                                  "every entry to standard output."));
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
                            "entry and no one-client rule; Lock Port logs each datagram as blocked.")
                    + QLatin1Char(' ') + dropsHelp);
    for (const QCommandLineOption *o :
         {&port, &listen, &watchData, &lock, &beep, &notify, &logFile, &logFormat, &headless, &format, &udp})
        parser.addOption(*o);

    StartOptions options;
    if (!parser.parse(arguments)) {
        options.mode = StartOptions::Mode::UsageError;
        options.message = usageError(parser.errorText());
        return options;
    }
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
    const auto wrong = [&](const QString &what) {
        StartOptions bad;
        bad.mode = StartOptions::Mode::UsageError;
        bad.message = usageError(what);
        return bad;
    };
    if (!parser.positionalArguments().isEmpty())
        return wrong(CommandLine::tr("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
    if (parser.isSet(port)) {
        const QString text = parser.value(port);
        bool ok = false;
        const int value = text.trimmed().toInt(&ok, 10);
        if (!ok || !IsWatchablePort(value))
            return wrong(
                    CommandLine::tr("Invalid port number '%1'. Port number must be between 1 and 9999.").arg(text));
        options.port = qint16(value);
    }
    options.listen = parser.isSet(listen);
    options.watchData = parser.isSet(watchData);
    options.lock = parser.isSet(lock);
    options.beep = parser.isSet(beep);
    options.notify = parser.isSet(notify);
    options.udp = parser.isSet(udp);
    if (parser.isSet(logFile)) {
        options.logFile = parser.value(logFile);
        if (options.logFile.isEmpty())
            return wrong(CommandLine::tr("--log needs the name of a file."));
    }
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
    if (parser.isSet(logFormat) && options.logFile.isEmpty())
        return wrong(CommandLine::tr("--log-format needs --log FILE."));

    if (parser.isSet(headless)) {
        options.mode = StartOptions::Mode::Headless;
        if (!options.port)
            return wrong(CommandLine::tr("--headless needs --port N."));
        if (options.beep)
            return wrong(CommandLine::tr("--beep needs the window; it cannot be used with --headless."));
        if (options.notify)
            return wrong(CommandLine::tr("--notify needs the window; it cannot be used with --headless."));
        options.listen = true;
    } else if (parser.isSet(format)) {
        return wrong(CommandLine::tr("--format is for --headless."));
    }
    return options;
}

void PrintText(FILE *stream, const QString &text)
{
    if (StartOptionsSystem::writeToConsole(stream, text))
        return;
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}
