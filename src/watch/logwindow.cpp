#include "watch/logwindow.h"

#include "desktop/desktop.h"
#include "desktop/logbox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QIcon>
#include <QVBoxLayout>

// Reading and saving the geometry both go by these two names; changing either one orphans the
// place already saved.
const QString LogWindow::SettingsSection = QStringLiteral("LogWindow");
const QString LogWindow::GeometryKey = QStringLiteral("Geometry");

namespace {

// A plain widget reads as a filler to a screen reader, which then never
// says the window's title: this one is a window, named by its title, as the
// main window is.
QAccessibleInterface *logWindowAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("LogWindow") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

LogWindow::LogWindow(LogStore *store, QWidget *parent) : QWidget(parent, Qt::Window)
{
    static const bool accessible = (QAccessible::installFactory(logWindowAccessible), true);
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("LogWindow"));
    setWindowTitle(tr("Vardelune - Activity Log"));
    setWindowIcon(QIcon(QStringLiteral(":/vardelune.svg")));
    m_box = new LogBox(this);
    m_box->setObjectName(QStringLiteral("LogWindowBox"));
    m_box->setStore(store);
    m_box->setAccessibleName(tr("Activity log"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_box);
    resize(720, 480);

    // Copy takes what is selected here, or the whole log when nothing is.
    auto *copyAction = new QAction(tr("Copy"), this);
    copyAction->setObjectName(QStringLiteral("logWindowCopy"));
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setShortcutContext(Qt::WindowShortcut);
    addAction(copyAction);
    // Ctrl+W closes a window of this kind, as in most programs.
    auto *closeAction = new QAction(tr("Close"), this);
    closeAction->setObjectName(QStringLiteral("logWindowClose"));
    closeAction->setShortcuts({QKeySequence::Close, QKeySequence(Qt::Key_Escape)});
    closeAction->setShortcutContext(Qt::WindowShortcut);
    addAction(closeAction);
    connect(copyAction, &QAction::triggered, this, &LogWindow::copy);
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
}

void LogWindow::copy()
{
    Desktop::instance().setClipboardText(m_box->hasSelection() ? m_box->selectedText() : m_box->text());
}

QString LogWindow::geometryText() const
{
    // saveGeometry returns binary data; Base64 makes it plain ASCII, so the Latin-1 conversion
    // loses nothing.
    return QString::fromLatin1(saveGeometry().toBase64());
}

// fromBase64 skips invalid characters instead of failing, so it is restoreGeometry that turns down
// bytes that are no geometry.
void LogWindow::restoreGeometryText(const QString &text)
{
    // A value edited by hand that is not a geometry leaves the default.
    if (!text.isEmpty())
        restoreGeometry(QByteArray::fromBase64(text.toLatin1()));
}
