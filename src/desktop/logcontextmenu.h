#pragma once

#include <QObject>
#include <QPoint>

#include <functional>

class LogBox;
class QAction;
class QMenu;

// The log's context menu: the box's own commands (Copy, Select All, Find,
// the hex view) and what the window the box is in does with the log. The
// menu is made anew each time, with each item greyed as the log is now, and
// freed once it hides.
class LogContextMenu : public QObject
{
    Q_OBJECT

public:
    // What the log's menu does that belongs to the window the box is in;
    // a command left empty is left out of the menu. Those that ask for a
    // file (saveClientData, saveLog) run from the event loop, once the menu
    // that chose them has gone.
    struct WindowCommands
    {
        std::function<void()> copyLog;
        // Positions in the log, from and to: the client's data there (the
        // selection's, or the cursor's where from == to) is saved.
        std::function<void(qint64, qint64)> saveClientData;
        std::function<bool(qint64, qint64)> isClientData;
        std::function<void()> saveLog;
        std::function<void()> eraseLog;
    };

    // The box's own commands, whose keys act whatever a menu showed once.
    struct BoxActions
    {
        QAction *copy = nullptr;
        QAction *selectAll = nullptr;
        QAction *find = nullptr;
        QAction *hex = nullptr;
    };

    LogContextMenu(LogBox *box, BoxActions actions);

    void setWindowCommands(WindowCommands commands);
    // The menu for the box as it is now, on its selection or its cursor;
    // the caller owns it.
    QMenu *create();
    // Opens a menu there, which goes once the item chosen has run.
    void popup(const QPoint &globalPos);

private:
    LogBox *m_box;
    BoxActions m_actions;
    WindowCommands m_commands;
};
