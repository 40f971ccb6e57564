#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QTcpServer;
class QTcpSocket;
class QTimer;

// The metrics port: answers GET /metrics with the text that render gives,
// anything else with its HTTP error, and closes each connection after its
// answer. A client can neither stall the watch (nothing here blocks, and
// what a client sends is read only up to a request head's size) nor hold
// many descriptors: a few connections at a time, each given a deadline.
class MetricsServer : public QObject
{
    Q_OBJECT

public:
    explicit MetricsServer(std::function<QByteArray()> render, QObject *parent = nullptr);
    ~MetricsServer() override;

    // False, with errorString() set, when the address cannot be listened on.
    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return m_errorString; }
    // The port listened on (0 asks for any), once it listens.
    quint16 serverPort() const;
    // "127.0.0.1:9300", "[::1]:9300": where it listens, as a person writes it.
    QString addressText() const;

    // Connections served at a time; one more may wait with Qt, the rest in
    // the system's queue.
    static constexpr int MaxClients = 8;
    // A connection gets this long for its request head, and as long again
    // for its answer to be taken, before it is dropped.
    static constexpr std::chrono::milliseconds Deadline{5000};
    // How soon accepting starts again after the system refused to give a
    // connection (no free descriptors, say).
    static constexpr std::chrono::milliseconds AcceptRetry{1000};

signals:
    // Connections cannot be taken for a while; told once each time it
    // starts, in words.
    void failed(const QString &reason);

private:
    void takeConnections();
    void serve(QTcpSocket *socket);
    void acceptFailed();

    std::function<QByteArray()> m_render;
    QTcpServer *m_server = nullptr;
    QTimer *m_retry = nullptr;
    QString m_errorString;
    int m_clients = 0;
    bool m_failing = false;
};
