#include "app/module1.h"
#include "config/version.h"
#include "watch/watch.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vardelune"));
    QApplication::setOrganizationName(QStringLiteral("Vardelune"));
    QApplication::setApplicationVersion(QStringLiteral(VARDELUNE_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<QWidget> watch(Main([] { return new Watch; }));
    return app.exec();
}
