#pragma once

#include "desktop/desktop.h"
#include "app/watchstate.h"
#include "engine/watch/watchoutput.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QMenu;

// The watch in the desktop's tray, for a person who leaves it running: the
// icon and its tooltip say what the watch is doing, and with Notify on
// Connect accepted clients and blocked requests give notices, gathered so
// that a flood of them is one notice a second. The window stays the
// program; the tray only shows it and offers the commands a person needs
// without it.
class WatchTray : public QObject, public WatchOutput
{
    Q_OBJECT

public:
    struct Commands
    {
        std::function<void()> showWindow;
        std::function<void()> listenOrStop;
        std::function<void()> quit;
    };

    // `state` is the record the window shows; the window's watch session
    // hands the tray the events it needs.
    WatchTray(const WatchStateRecord &state, Commands commands, QObject *parent = nullptr);
    ~WatchTray() override;

    // The record changed (listening, stopped, locked): the icon follows.
    void refresh();

    bool notifyOnConnect() const;
    void setNotifyOnConnect(bool on);

    QMenu *menu() const { return m_menu.get(); }
    TrayStatus status() const;
    QString toolTip() const;

    // Accepted clients and blocked requests are each told at most this
    // often, gathered.
    static constexpr int NoticeInterval = 1000; // ms

    // Clients accepted and gone, requests blocked: nothing of the data.
    static constexpr WatchNeeds Needs{WatchNeeds::Requests | WatchNeeds::Closes | WatchNeeds::Blocked,
                                      WatchNeeds::Size};

    // Where the setting is kept, beside the start settings.
    static const QString SettingsSection;
    static const QString NotifyKey;

private:
    // Clients or requests not yet told: the first of a run is told at once,
    // those that follow once a second, counted, until a second passes with
    // none.
    struct Gathered
    {
        bool accepted = false; // clients accepted, or requests blocked
        int count = 0;
        int port = 0;
        QString client; // the latest
        quint64 run = 0;
        QTimer timer;
    };

    WatchNeeds needs() const override { return Needs; }
    bool take(const WatchEvent &event) override;
    void gather(Gathered &gathered, const WatchEvent &event);
    void tell(Gathered &gathered);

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

    Gathered m_accepted;
    Gathered m_blocked;
    quint64 m_runs = 0;
};
