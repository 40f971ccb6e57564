#include "engine/system/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace {

QPointer<QTranslator> g_own;
QPointer<QTranslator> g_qt;

// "de-DE" is tried as vardelune_de_DE, then vardelune_de.
bool loadOwn(QTranslator &translator, const QString &language)
{
    return translator.load(QStringLiteral("vardelune_") + QString(language).replace(QLatin1Char('-'), QLatin1Char('_')),
                           QStringLiteral(":/i18n"));
}

// Qt's own, where its installation keeps them; on Windows, where Qt lies
// next to the program, in a folder beside it too.
bool loadQt(QTranslator &translator, const QString &language)
{
    const QLocale locale(language);
    const auto load = [&](const QString &folder) {
        return translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder);
    };
#ifdef Q_OS_WIN
    return load(QLibraryInfo::path(QLibraryInfo::TranslationsPath))
           || load(QCoreApplication::applicationDirPath() + QStringLiteral("/translations"));
#else
    return load(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
#endif
}

} // namespace

QString LoadTranslations(const QLocale &locale)
{
    UnloadTranslations();
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return {};
    for (const QString &language : locale.uiLanguages()) {
        // The texts are written in English: a person who puts English
        // before another language gets them as they are.
        if (language == QLatin1String("C") || language.startsWith(QLatin1String("en")))
            return {};
        auto *own = new QTranslator(app);
        if (!loadOwn(*own, language)) {
            delete own;
            continue;
        }
        QCoreApplication::installTranslator(own);
        g_own = own;
        // Qt's own texts (the buttons of a message box, the file dialog) in
        // the same language, where Qt has them.
        auto *qt = new QTranslator(app);
        if (loadQt(*qt, language)) {
            QCoreApplication::installTranslator(qt);
            g_qt = qt;
        } else {
            delete qt;
        }
        return own->language().section(QLatin1Char('_'), 0, 0);
    }
    return {};
}

void UnloadTranslations()
{
    for (QPointer<QTranslator> *t : {&g_own, &g_qt}) {
        if (*t) {
            QCoreApplication::removeTranslator(*t);
            delete t->data();
        }
        *t = nullptr;
    }
}
