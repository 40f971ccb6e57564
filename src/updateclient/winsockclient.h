#pragma once

#include "engine/text/clienttextdecoder.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>

class QTcpSocket;

// One outgoing TCP connection, made by Connect: the update check's client.
//
// What callers rely on:
// - Close raises no event, does nothing on a closed control, and leaves
//   RemoteHost and RemotePort set.
// - Data not read by GetData inside DataArrival is dropped, so a peer can never
//   make the program buffer without bound.
// - A connection ends with exactly one event: Closed when the peer closes it,
//   Error when it breaks (a reset, a failed connect); data that came before the
//   end is raised first.
class WinsockClient : public QObject
{
    Q_OBJECT

public:
    explicit WinsockClient(QObject *parent = nullptr);
    ~WinsockClient() override;

    QString RemoteHost() const { return m_remoteHost; }
    void setRemoteHost(const QString &host) { m_remoteHost = host; }
    int RemotePort() const { return m_remotePort; }
    void setRemotePort(int port) { m_remotePort = port; }

    // Closes what is open, then connects to RemoteHost, RemotePort; Connected
    // or Error tells how it went.
    void Connect();
    bool SendData(const QByteArray &data);
    // All data received and not yet read, as text.
    void GetData(QString &data);
    void Close();
    // The peer's address once connected; an IPv4 peer as plain dotted IPv4.
    QString RemoteHostIP() const { return m_remoteHostIP; }
    QString errorString() const { return m_errorString; }

    // The bytes a connection buffers at most between two data events.
    static constexpr qint64 ReadChunk = 64 * 1024;
    // Bytes received and not yet read.
    qint64 bufferedBytes() const;

signals:
    void Connected();
    void DataArrival(qint64 bytesTotal);
    void Closed();
    void Error(const QString &description);

private:
    void onReadyRead();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void raiseData();
    void release(QTcpSocket *socket);

    QTcpSocket *m_connection = nullptr;
    // A connection released inside its own event, deleted at the next release.
    QTcpSocket *m_released = nullptr;
    bool m_connecting = false;
    bool m_ended = false;
    bool m_peerClosed = false;
    bool m_readInEvent = false;
    ClientTextDecoder m_decoder;

    QString m_remoteHost;
    int m_remotePort = 0;
    QString m_remoteHostIP;
    QString m_errorString;
};
