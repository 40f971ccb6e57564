#pragma once

#include "desktop/desktop.h"
#include "engine/watchstate.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class WatchEngine;
struct WatchEvent;

// The watch in the desktop's tray, for a person who leaves it running: the
// icon and its tooltip say what the watch is doing, and with Notify on
// Connect every accepted client, and every run of blocked requests, gives a
// notice. The window stays the program; the tray only shows it and offers
// the commands a person needs without it.
class WatchTray : public QObject
{
    Q_OBJECT

public:
    struct Commands
    {
        std::function<void()> showWindow;
        std::function<void()> listenOrStop;
        std::function<void()> quit;
    };

    // Follows the engine's entries; `state` is the record the window shows.
    WatchTray(WatchEngine *engine, const WatchStateRecord &state, Commands commands, QObject *parent = nullptr);
    ~WatchTray() override;

    // The record changed (listening, stopped, locked): the icon follows.
    void refresh();

    bool notifyOnConnect() const;
    void setNotifyOnConnect(bool on);

    QMenu *menu() const { return m_menu.get(); }
    TrayStatus status() const;
    QString toolTip() const;

    // Blocked requests are told at most this often, gathered.
    static constexpr int BlockedInterval = 1000; // ms

    // Where the setting is kept, beside the start settings.
    static const QString SettingsSection;
    static const QString NotifyKey;

private:
    void logged(const WatchEvent &event);
    void tellBlocked();

    const WatchStateRecord &m_state;
    Commands m_commands;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_show = nullptr;
    QAction *m_notify = nullptr;
    QAction *m_listen = nullptr;
    QAction *m_quit = nullptr;

    bool m_connected = false;
    QString m_client;
    QDateTime m_connectedAt;

    // Blocked requests not yet told, and the port they came to.
    int m_blocked = 0;
    int m_blockedPort = 0;
    QTimer m_blockedTimer;
};
