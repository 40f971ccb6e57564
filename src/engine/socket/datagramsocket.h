#pragma once

#include "engine/socket/nativesocket.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

// A port's datagrams, from every address: one listener of a watch, the
// datagram counterpart of Winsock's. There is no connection: each datagram
// is whole, and is handed on as it came, with its sender, as soon as it is
// taken from the system.
//
// What callers rely on:
// - At most DatagramsPerTurn datagrams are taken in one turn of the event
//   loop: a flood waits in the system's queue (and, once that is full, is
//   dropped by the system and counted where it says) rather than keeping the
//   window from painting and answering.
// - A datagram of any size up to the largest a socket can be given arrives
//   whole; an empty one is a datagram too.
// - Close raises nothing, and gives the port back at once.
class DatagramSocket : public QObject
{
    Q_OBJECT

public:
    // One datagram: its bytes (valid until the call returns) and its sender.
    using Receiver = std::function<void(QByteArrayView data, const NativeSocket::PeerAddress &sender)>;

    explicit DatagramSocket(QObject *parent = nullptr);
    ~DatagramSocket() override;

    void setReceiver(Receiver receiver) { m_receiver = std::move(receiver); }
    // False when the port cannot be had; errorString() says why.
    // On every address, or on the one given alone.
    bool open(quint16 port, const QString &address = QString());
    void close();
    bool isOpen() const { return m_listener.count > 0; }
    // The port actually bound while open (port 0 asks for any).
    quint16 boundPort() const { return m_listener.port; }
    QString errorString() const { return m_errorString; }

    // What the system dropped since the socket was opened, because its queue
    // was full; only where the system counts it (countsDrops).
    quint64 dropped() const { return m_dropped; }
    static bool countsDrops();

    static constexpr int DatagramsPerTurn = 256;

signals:
    // The system's count of dropped datagrams grew.
    void dropsGrew(quint64 total);
    // Datagrams could not be taken, for a reason other than that none
    // waited; told once until one is taken again.
    void receiveFailed(const QString &reason);

private:
    void onReady(int index);

    NativeSocket::Listener m_listener;
    QSocketNotifier *m_notifiers[NativeSocket::Listener::MaxSockets] = {};
    Receiver m_receiver;
    quint64 m_dropped = 0;
    bool m_failing = false;
    QString m_errorString;
};
