#include "app/module1.h"
#include "engine/output/consolesystem.h"
#include "engine/system/startoptions.h"
#include "engine/system/translations.h"
#include "config/version.h"
#include "headless/consolewatcher.h"
#include "engine/system/unixsignals.h"
#include "engine/socket/tlsidentity.h"
#include "watch/watch.h"
#include "desktop/desktop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include <QMessageBox>

namespace {

void setNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vardelune"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vardelune"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARDELUNE_VERSION));
}

// Whether a window could be shown at all; without one, Qt's platform plugin
// would end the program before it could say what is wrong.
bool displayMayExist()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
           || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

// Help, version and usage errors are printed, and the status is returned.
std::optional<int> finishedBeforeStart(const StartOptions &options)
{
    if (options.mode != StartOptions::Mode::Window)
        ConsoleSystem::reachConsole();
    switch (options.mode) {
    case StartOptions::Mode::Help:
    case StartOptions::Mode::Version: PrintText(stdout, options.message); return ExitOk;
    case StartOptions::Mode::UsageError:
        // Started from a shortcut or the Explorer, with no console to tell:
        // the window program says it in a box rather than not at all.
        if (!ConsoleSystem::errorOutputLeadsSomewhere() && qobject_cast<QApplication *>(QCoreApplication::instance())) {
            QMessageBox::critical(nullptr, QCoreApplication::applicationName(), options.message);
            return ExitUsage;
        }
        PrintText(stderr, options.message);
        return ExitUsage;
    case StartOptions::Mode::Window:
    case StartOptions::Mode::Headless: break;
    }
    return std::nullopt;
}

// The port's certificate and key, read (or made) before either face starts:
// a watch that cannot speak TLS as asked does not start at all, rather than
// take its clients' data in plain text. Null when TLS was not asked for; the
// status when the start ends here.
std::shared_ptr<const TlsServerSettings> loadTls(const StartOptions &options, std::optional<int> *ended)
{
    if (!options.tls)
        return nullptr;
    const TlsIdentity::Loaded loaded = options.tlsCertificate.isEmpty()
                                               ? TlsIdentity::selfSigned(TlsIdentity::defaultFolder())
                                               : TlsIdentity::fromFiles(options.tlsCertificate, options.tlsKey);
    if (!loaded.error.isEmpty()) {
        if (!ConsoleSystem::errorOutputLeadsSomewhere() && qobject_cast<QApplication *>(QCoreApplication::instance()))
            QMessageBox::critical(nullptr, QCoreApplication::applicationName(), loaded.error);
        else if (loaded.fingerprint.isEmpty())
            PrintText(stderr, loaded.error + QLatin1Char('\n'));
        else // the certificate was read (or made just now): which one
            PrintText(stderr, TlsIdentity::description(loaded) + QLatin1Char('\n') + loaded.error + QLatin1Char('\n'));
        *ended = ExitFailure;
        return nullptr;
    }
    PrintText(stderr, TlsIdentity::description(loaded) + QLatin1Char('\n'));
    return loaded.settings;
}

} // namespace

int main(int argc, char *argv[])
{
    StartOptions options;
    {
        // The command line is read before any display is opened, so that
        // --help, --version and the console watcher need none.
        QCoreApplication reader(argc, argv);
        setNames();
        LoadTranslations();
        options = ParseCommandLine(QCoreApplication::arguments());
    }
    if (options.mode == StartOptions::Mode::UsageError && !displayMayExist()) {
        PrintText(stderr, options.message);
        return ExitUsage;
    }
    if (options.mode == StartOptions::Mode::Help || options.mode == StartOptions::Mode::Version)
        return *finishedBeforeStart(options);

    if (options.mode == StartOptions::Mode::Headless) {
        ConsoleSystem::reachConsole();
        ConsoleSystem::keepFreedMemory();
        // Nothing here needs GLib's main loop, and Qt's own wakes up with
        // fewer system calls for each connection.
        if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
            qputenv("QT_NO_GLIB", "1");
        QCoreApplication app(argc, argv);
        setNames();
        LoadTranslations();
        std::optional<int> ended;
        const auto tls = loadTls(options, &ended);
        if (ended)
            return *ended;
        return RunConsoleWatcher(options, tls);
    }

#ifdef SIGPIPE
    // A reader that goes away is a write error to report, not a silent death
    // that takes the whole log with it.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QApplication app(argc, argv);
    setNames();
    QApplication::setQuitOnLastWindowClosed(false);
    LoadTranslations();
    if (options.mode == StartOptions::Mode::UsageError) {
        // Qt takes its own options (-platform, -style, ...) out of the
        // arguments; what is left must be ours.
        options = ParseCommandLine(QCoreApplication::arguments());
        if (const auto status = finishedBeforeStart(options))
            return *status;
    }

    std::optional<int> ended;
    const auto tls = loadTls(options, &ended);
    if (ended)
        return *ended;

    Module1 program;
    Watch *window = nullptr;
    std::unique_ptr<QWidget> shown(program.Main([&] { return window = new Watch(program); },
                                                [&] {
        window->setTls(tls);
        window->applyStartOptions(options);
    }));
#ifdef SIGHUP
    // Log rotation moves the live log file away, then asks for a new one.
    // SIGTERM (a shutdown, kill, a service manager) and SIGINT end the window
    // as Quit does, with the open connection's close logged.
    UnixSignals hangUp({SIGHUP, SIGTERM, SIGINT});
    QObject::connect(&hangUp, &UnixSignals::received, window, [window](int number) {
        if (number == SIGHUP)
            window->reopenLogFile();
        else
            window->endOnRequest();
    });
    if (!hangUp.errorString().isEmpty()) {
        // The window is still worth having; the person learns what SIGHUP
        // now does.
        QTimer::singleShot(0, window, [window, reason = hangUp.errorString()] {
            ShowMessage(
                    window,
                    Watch::tr("Vardelune cannot catch SIGHUP, which now ends it rather than reopening the log file: %1")
                            .arg(reason),
                    MessageButtons::Ok, MessageIcon::Error, Watch::tr("Signals Not Caught"));
        });
    }
#endif
    return app.exec();
}
