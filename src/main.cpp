#include "app/module1.h"
#include "app/translations.h"
#include "watch/watch.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vardelune"));
    QApplication::setOrganizationName(QStringLiteral("Vardelune"));
    QApplication::setApplicationVersion(QStringLiteral("1.2"));
    QApplication::setQuitOnLastWindowClosed(false);
    LoadTranslations();

    std::unique_ptr<QWidget> watch(Main([] { return new Watch; }));
    return app.exec();
}
