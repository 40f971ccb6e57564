#include "desktop/logcontextmenu.h"

#include "desktop/desktop.h"
#include "desktop/logbox.h"

#include <QAction>
#include <QMenu>

LogContextMenu::LogContextMenu(LogBox *box, BoxActions actions) : QObject(box), m_box(box), m_actions(actions) {}

void LogContextMenu::setWindowCommands(WindowCommands commands)
{
    m_commands = std::move(commands);
}

QMenu *LogContextMenu::create()
{
    auto *menu = new QMenu(m_box);
    menu->setObjectName(QStringLiteral("LogContextMenu"));
    // The window's own keys, shown here; the menu is made anew each time,
    // and while it is open its keys are its own.
    const auto command = [&](const QString &text, const char *name, const std::function<void()> &run,
                             const QKeySequence &keys = {}) {
        QAction *a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(keys);
        a->setEnabled(bool(run));
        if (run)
            connect(a, &QAction::triggered, this, run);
        return a;
    };
    // Copy and Select All are the menu's own too, greyed as the log is now:
    // the box's keys for them act whatever a menu showed once.
    const auto runs = [](QAction *action) { return std::function<void()>([action] { action->trigger(); }); };
    QAction *copy = command(tr("Copy"), "logCopySelection", runs(m_actions.copy), m_actions.copy->shortcut());
    copy->setEnabled(m_box->hasSelection());
    LogBox *box = m_box;
    command(tr("Copy Log Window"), "logCopyLog", m_commands.copyLog ? m_commands.copyLog : std::function<void()>([box] {
                Desktop::instance().setClipboardText(box->text());
            }),
            QKeySequence(Qt::CTRL | Qt::Key_C));
    QAction *all = command(tr("Select All"), "logSelectAll", runs(m_actions.selectAll),
                           m_actions.selectAll->shortcut());
    all->setEnabled(!m_box->isEmpty());
    menu->addSeparator();
    menu->addAction(m_actions.find);
    menu->addAction(m_actions.hex);
    menu->addSeparator();
    // An item that opens a dialog runs once the menu is gone. The menu is
    // freed once it hides, and the dialog's own event loop would free it
    // while the menu is still at work on the key or click that chose it.
    const auto afterMenu = [this](std::function<void()> run) {
        return run ? std::function<void()>([this, run] { QMetaObject::invokeMethod(this, run, Qt::QueuedConnection); })
                   : std::function<void()>();
    };
    // The items act on what the menu was opened on, whatever the box's
    // selection is once they run.
    const auto [from, to] = m_box->selectionRange();
    std::function<void()> saveClientData;
    if (m_commands.saveClientData)
        saveClientData = [this, from, to] { m_commands.saveClientData(from, to); };
    QAction *saveData = command(tr("Save Client Data As…"), "logSaveClientData", afterMenu(saveClientData));
    saveData->setEnabled(m_commands.saveClientData && m_commands.isClientData && m_commands.isClientData(from, to));
    command(tr("Save Log To File…"), "logSaveLog", afterMenu(m_commands.saveLog));
    menu->addSeparator();
    command(tr("Erase Log Window"), "logErase",
            m_commands.eraseLog ? m_commands.eraseLog : std::function<void()>([box] { box->clear(); }));
    return menu;
}

void LogContextMenu::popup(const QPoint &globalPos)
{
    QMenu *menu = create();
    // A menu is hidden, not closed, once an item is chosen; it goes once
    // the chosen item has run.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(globalPos);
}
