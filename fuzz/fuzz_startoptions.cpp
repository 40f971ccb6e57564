// The command line, one argument a line after the program's name: whatever
// it holds, reading it ends in one of the modes with what that mode needs,
// a port outside 1 to 9999 never starts the window, nor one outside 1 to
// 65535 the console watcher, and the window never takes two ports.
#include "fuzzsupport.h"

#include "config/version.h"
#include "engine/system/startoptions.h"

#include <QCoreApplication>
#include <QStringList>

#include <optional>

namespace {

// The options that take the next argument as their value, whatever it is.
bool takesValue(const QString &argument)
{
    return argument == QLatin1String("--log") || argument == QLatin1String("--format")
           || argument == QLatin1String("--log-format") || argument == QLatin1String("--metrics")
           || argument == QLatin1String("--address");
}

// The values every --port gives, as Qt reads options: before a "--", and
// never an argument that is itself the value of another option.
QStringList portValues(const QStringList &arguments)
{
    QStringList values;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == QLatin1String("--"))
            break;
        if (a == QLatin1String("--port")) {
            if (i + 1 < arguments.size())
                values << arguments[i + 1];
            ++i;
        } else if (a.startsWith(QLatin1String("--port="))) {
            values << a.mid(7);
        } else if (takesValue(a)) {
            ++i;
        }
    }
    return values;
}

// A port as digits alone, once the spaces around it are gone; nothing when
// the text is anything else (what Qt makes of that is its own affair).
std::optional<qint64> plainNumber(const QString &text)
{
    const QString digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > 12)
        return std::nullopt;
    qint64 n = 0;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        n = n * 10 + (c.unicode() - '0');
    }
    return n;
}

// Whether the option is given as an option: before a "--", and not as the
// value of another ("--port --log" gives --port the value "--log").
bool hasArgument(const QStringList &arguments, const QString &name)
{
    for (qsizetype i = 1; i < arguments.size() && arguments[i] != QLatin1String("--"); ++i) {
        if (arguments[i] == name)
            return true;
        if (arguments[i] == QLatin1String("--port") || takesValue(arguments[i]))
            ++i;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Made once: the parser's help text asks the application for its name.
    static QCoreApplication app(*argc, *argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vardelune"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARDELUNE_VERSION));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList arguments{QStringLiteral("vardelune")};
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!text.isEmpty())
        arguments += text.split(QLatin1Char('\n'));

    const StartOptions options = ParseCommandLine(arguments);
    using Mode = StartOptions::Mode;
    switch (options.mode) {
    case Mode::UsageError:
        // What is wrong, then where the help is, not the help itself; and
        // nothing else of the start.
        FUZZ_CHECK(options.message.startsWith(QLatin1String("vardelune: ")));
        FUZZ_CHECK(options.message.endsWith(QLatin1String("\nTry 'vardelune --help' for more information.\n")));
        FUZZ_CHECK(!options.message.contains(QLatin1String("Usage: ")));
        FUZZ_CHECK(!options.port && !options.listen && !options.watchData && !options.lock && !options.beep
                   && !options.notify);
        FUZZ_CHECK(options.ports.isEmpty() && options.address.isEmpty());
        FUZZ_CHECK(options.logFile.isEmpty() && options.format == StartOptions::Format::Text);
        break;
    case Mode::Help: FUZZ_CHECK(options.message.contains(QLatin1String("--headless"))); break;
    case Mode::Version: FUZZ_CHECK(options.message == QLatin1String("Vardelune " VARDELUNE_VERSION "\n")); break;
    case Mode::Headless:
        FUZZ_CHECK(options.port && options.listen && !options.beep && !options.notify);
        FUZZ_CHECK(options.message.isEmpty());
        break;
    case Mode::Window:
        FUZZ_CHECK(options.format == StartOptions::Format::Text);
        FUZZ_CHECK(options.message.isEmpty());
        break;
    }

    const bool starts = options.mode == Mode::Window || options.mode == Mode::Headless;
    const bool console = hasArgument(arguments, QStringLiteral("--headless"));
    const auto takes = [console](qint64 port) {
        return console ? IsConsolePort(int(qMin<qint64>(port, 0x7fffffff)))
                       : IsWatchablePort(int(qMin<qint64>(port, 0x7fffffff)));
    };
    const QStringList values = portValues(arguments);
    if (starts) {
        for (int port : options.ports)
            FUZZ_CHECK(takes(port));
        if (options.mode == Mode::Window)
            FUZZ_CHECK(options.ports.size() <= 1 && options.address.isEmpty());
        FUZZ_CHECK(options.port.has_value() == !values.isEmpty());
        FUZZ_CHECK(options.ports.isEmpty() == values.isEmpty());
        if (options.port)
            FUZZ_CHECK(*options.port == options.ports.constFirst());
        if (hasArgument(arguments, QStringLiteral("--log")))
            FUZZ_CHECK(!options.logFile.isEmpty());
        // A JSON live log is a live log.
        if (options.logFormat == StartOptions::Format::Json)
            FUZZ_CHECK(!options.logFile.isEmpty());
    }
    for (const QString &value : values) {
        if (const std::optional<qint64> n = plainNumber(value)) {
            if (!takes(*n))
                FUZZ_CHECK(!starts);
            else if (starts)
                FUZZ_CHECK(options.ports.contains(int(*n)));
        }
    }
    return 0;
}
