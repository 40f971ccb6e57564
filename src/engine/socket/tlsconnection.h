#pragma once

#include "engine/socket/nativesocket.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <chrono>

class QSocketNotifier;
class QSslSocket;
class QTimer;

// How a watched port speaks TLS: the certificate and key it answers with
// (in the configuration), and how long a client may take to begin and end
// its handshake.
struct TlsServerSettings
{
    QSslConfiguration configuration;
    std::chrono::milliseconds handshakeTimeout{10000};
};

// What the handshake settled, and what the client asked for in its hello.
struct TlsSessionInfo
{
    QString version; // "TLSv1.3"
    QString cipher;  // the TLS library's name for it
    // The host name the client asked for (SNI) and the protocols it offered
    // (ALPN), as their bytes came; empty when it sent none.
    QByteArray serverName;
    QList<QByteArray> alpn;
};

// One accepted connection that speaks TLS: the client's hello is read
// first, as it stands in the system's buffer, for what the TLS library does
// not tell a server; then the descriptor is handed to Qt's TLS socket, and
// what the client sends after the handshake is read decrypted, as
// NativeSocket::read reads a plain connection. Nothing the client sends
// before the handshake is done can be read.
class TlsConnection : public QObject
{
    Q_OBJECT

public:
    // Takes the descriptor over: it is closed with this object.
    TlsConnection(NativeSocket::Descriptor socket, const TlsServerSettings &settings, QObject *parent = nullptr);
    ~TlsConnection() override;

    bool isEncrypted() const { return m_phase == Phase::Encrypted; }
    const TlsSessionInfo &session() const { return m_session; }
    // Why the connection broke, once read said so.
    QString errorString() const { return m_error; }

    // Up to `size` bytes of decrypted data; 0 once the client has closed,
    // -1 with the reason otherwise (WouldBlock when nothing waits, or the
    // handshake is not done).
    qint64 read(char *data, qint64 size, NativeSocket::Error *error);
    // Takes in at once what the system holds of the connection, its end
    // included, without raising readable: for a caller about to read.
    void catchUp();
    // Ends the connection at once; nothing is raised after.
    void close();

    // Decrypted data is kept up to this many bytes; the rest waits in the
    // system's buffer, so a client cannot make the program hold more.
    static constexpr qint64 ReadBufferSize = 64 * 1024;

signals:
    void encrypted();
    // The handshake did not succeed; the reason in words. Nothing more comes.
    void failed(const QString &reason);
    // Data, the end or a break is there to read.
    void readable();

private:
    enum class Phase { Hello, Handshake, Encrypted, Failed, Closed };

    void readHello();
    void startHandshake();
    void handshakeDone();
    void socketError();
    void fail(const QString &reason);
    QString handshakeErrorText() const;

    NativeSocket::Descriptor m_descriptor;
    TlsServerSettings m_settings;
    Phase m_phase = Phase::Hello;
    QSocketNotifier *m_helloNotifier = nullptr;
    QTimer *m_timeout = nullptr;
    QSslSocket *m_socket = nullptr;
    // The highest version the client's hello offered, 0 when unknown.
    quint16 m_offeredVersion = 0;
    TlsSessionInfo m_session;
    bool m_ended = false;
    bool m_broken = false;
    bool m_quiet = false;
    QString m_error;
};
