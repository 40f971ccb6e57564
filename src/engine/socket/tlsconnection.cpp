/*
 * Takes one accepted connection from the client's first bytes to decrypted reads, with m_phase
 * deciding what each event may still do. The hello is peeked at rather than consumed, so
 * QSslSocket finds it whole when startHandshake passes the descriptor on. One timer spans both the
 * wait for the hello and the handshake, and a failure in either goes through fail. Once encrypted,
 * socket events set m_ended or m_broken and raise readable; the caller then learns of data, end or
 * break from read.
 */
#include "engine/socket/tlsconnection.h"

#include "engine/socket/clienthello.h"

#include <QSocketNotifier>
#include <QSslCipher>
#include <QSslSocket>
#include <QTimer>

namespace {

// An unlisted version comes out as four hex digits, zeros kept: 0x0305 gives "0x0305".
QString versionName(quint16 version)
{
    switch (version) {
    case 0x0300: return QStringLiteral("SSLv3");
    case 0x0301: return QStringLiteral("TLSv1.0");
    case 0x0302: return QStringLiteral("TLSv1.1");
    case 0x0303: return QStringLiteral("TLSv1.2");
    case 0x0304: return QStringLiteral("TLSv1.3");
    default: return QStringLiteral("0x%1").arg(version, 4, 16, QLatin1Char('0'));
    }
}

QString protocolName(QSsl::SslProtocol protocol)
{
    // Newer Qt marks the TLS 1.0 and 1.1 enumerators deprecated, so naming them here would warn.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    switch (protocol) {
    case QSsl::TlsV1_0: return versionName(0x0301);
    case QSsl::TlsV1_1: return versionName(0x0302);
    case QSsl::TlsV1_2: return versionName(0x0303);
    case QSsl::TlsV1_3: return versionName(0x0304);
    default: return QStringLiteral("unknown");
    }
    QT_WARNING_POP
}

// The highest version a hello offers: the supported_versions extension
// where it has one (TLS 1.3 clients), the hello's own field otherwise.
quint16 offeredVersion(const ClientHello &hello)
{
    // Offered 0x3A3A, 0x0304 and 0x0303, the first is masked to 0x0A0A and skipped, and 0x0304
    // wins. When no listed value is usable, best stays 0 and the hello's own field decides.
    quint16 best = 0;
    for (quint16 v : hello.supportedVersions) {
        // GREASE values (0x?A?A) say nothing.
        if ((v & 0x0F0F) != 0x0A0A && v > best && v <= 0x0304)
            best = v;
    }
    return best ? best : hello.helloVersion;
}

QString durationText(std::chrono::milliseconds duration)
{
    const auto ms = duration.count();
    // 10000 ms reads "10 seconds", 1500 ms stays "1500 ms".
    if (ms % 1000 == 0)
        return QStringLiteral("%1 seconds").arg(ms / 1000);
    return QStringLiteral("%1 ms").arg(ms);
}

// How often a hello that came in part is looked at again. The system tells
// only that bytes wait, not that more came, so the notifier would fire at
// once over and over while the rest is on its way.
constexpr std::chrono::milliseconds HelloRetry{20};

} // namespace

TlsConnection::TlsConnection(NativeSocket::Descriptor socket, const TlsServerSettings &settings, QObject *parent)
    : QObject(parent), m_descriptor(socket), m_settings(settings)
{
    m_timeout = new QTimer(this);
    m_timeout->setSingleShot(true);
    connect(m_timeout, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("no TLS handshake within %1").arg(durationText(m_settings.handshakeTimeout)));
    });
    // Not restarted when the handshake begins, so a slow hello leaves less time for the rest.
    m_timeout->start(m_settings.handshakeTimeout);
    // Told from the event loop, never inside the accept that made it.
    m_helloNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    connect(m_helloNotifier, &QSocketNotifier::activated, this, &TlsConnection::readHello);
}

TlsConnection::~TlsConnection()
{
    close();
}

void TlsConnection::close()
{
    // A failed connection passes this check: fail leaves the descriptor open, and it is released
    // here.
    if (m_phase == Phase::Closed)
        return;
    m_phase = Phase::Closed;
    m_timeout->stop();
    if (m_socket) {
        // The TLS socket holds the descriptor, and closes it.
        m_socket->disconnect(this);
        m_socket->abort();
    } else {
        // The notifier goes before the descriptor, so it never watches a number the system may
        // already have given to another socket.
        delete m_helloNotifier;
        m_helloNotifier = nullptr;
        NativeSocket::close(m_descriptor);
    }
}

void TlsConnection::readHello()
{
    if (m_phase != Phase::Hello)
        return;
    QByteArray bytes(ClientHelloPeekBytes, Qt::Uninitialized);
    NativeSocket::Error error;
    const qint64 n = NativeSocket::peek(m_descriptor, bytes.data(), bytes.size(), &error);
    if (n < 0) {
        // On WouldBlock the notifier stays on and calls again when bytes arrive.
        if (error.fault != NativeSocket::Fault::WouldBlock)
            fail(NativeSocket::errorText(error.code));
        return;
    }
    if (n == 0) {
        fail(QStringLiteral("the client closed the connection before its TLS handshake"));
        return;
    }
    const ClientHello hello = parseClientHello(QByteArrayView(bytes).first(n));
    switch (hello.status) {
    case ClientHello::Status::NotTls:
        fail(QStringLiteral("the client did not begin a TLS handshake: its first bytes are not TLS "
                            "(plain text on a TLS port?)"));
        return;
    case ClientHello::Status::Incomplete:
        // Room left in the buffer means the rest may still come. The handshake timer keeps running
        // meanwhile, so a client that stalls here is still cut off.
        if (n < bytes.size()) {
            m_helloNotifier->setEnabled(false);
            QTimer::singleShot(HelloRetry, this, [this] {
                // The connection may have been closed during the wait, which leaves
                // m_helloNotifier null; the phase check keeps it from being used then.
                if (m_phase == Phase::Hello)
                    m_helloNotifier->setEnabled(true);
            });
            return;
        }
        // Longer than any real hello: the TLS library judges it.
        break;
    case ClientHello::Status::Malformed:
        // The TLS library says what is wrong with it, in its own words.
        break;
    // Only a complete hello fills these; otherwise the name and protocols stay empty and
    // m_offeredVersion stays 0.
    case ClientHello::Status::Complete:
        m_session.serverName = hello.serverName;
        m_session.alpn = hello.alpn;
        m_offeredVersion = offeredVersion(hello);
        break;
    }
    startHandshake();
}

void TlsConnection::startHandshake()
{
    // One notifier for a descriptor: Qt's socket makes its own.
    delete m_helloNotifier;
    m_helloNotifier = nullptr;
    m_phase = Phase::Handshake;
    m_socket = new QSslSocket(this);
    m_socket->setReadBufferSize(ReadBufferSize);
    m_socket->setSslConfiguration(m_settings.configuration);
    connect(m_socket, &QSslSocket::encrypted, this, &TlsConnection::handshakeDone);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &TlsConnection::socketError);
    connect(m_socket, &QSslSocket::readyRead, this, [this] {
        if (m_phase == Phase::Encrypted && !m_quiet)
            emit readable();
    });
    // A close during the handshake may be reported by socketError too; fail acts on whichever
    // comes first.
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] {
        if (m_phase == Phase::Handshake) {
            fail(QStringLiteral("the client closed the connection during the TLS handshake"));
        } else if (m_phase == Phase::Encrypted) {
            m_ended = true;
            if (!m_quiet)
                emit readable();
        }
    });
    if (!m_socket->setSocketDescriptor(m_descriptor)) {
        // Not taken: the descriptor is still ours to close.
        const QString reason = m_socket->errorString();
        // m_socket must be null before fail runs, so that a later close takes the branch that
        // closes the raw descriptor.
        m_socket->disconnect(this);
        delete m_socket;
        m_socket = nullptr;
        fail(reason);
        return;
    }
    m_socket->startServerEncryption();
}

void TlsConnection::handshakeDone()
{
    if (m_phase != Phase::Handshake)
        return;
    m_timeout->stop();
    // Phase and session are set before the signal, so a slot on encrypted can already call read
    // and session.
    m_phase = Phase::Encrypted;
    m_session.version = protocolName(m_socket->sessionProtocol());
    m_session.cipher = m_socket->sessionCipher().name();
    emit encrypted();
}

QString TlsConnection::handshakeErrorText() const
{
    const QString library = m_socket->errorString();
    // An offer of 0x0302 gives "the client offers TLSv1.1 at most", with the library's text in
    // brackets. An unknown offer (0) leaves that text alone.
    if (m_offeredVersion != 0 && m_offeredVersion < 0x0303) {
        return QStringLiteral("the client offers %1 at most; this port takes TLSv1.2 and TLSv1.3 (%2)")
                .arg(versionName(m_offeredVersion), library);
    }
    return library;
}

void TlsConnection::socketError()
{
    const QAbstractSocket::SocketError error = m_socket->error();
    // What a wait of no time at all (catchUp) says when nothing came.
    if (error == QAbstractSocket::SocketTimeoutError)
        return;
    if (m_phase == Phase::Handshake) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            fail(QStringLiteral("the client closed the connection during the TLS handshake"));
        else
            fail(handshakeErrorText());
        return;
    }
    if (m_phase != Phase::Encrypted)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError) {
        m_ended = true;
    } else {
        m_broken = true;
        m_error = m_socket->errorString();
    }
    if (!m_quiet)
        emit readable();
}

void TlsConnection::fail(const QString &reason)
{
    // The first failure wins: the phase becomes Failed, and later calls return here without a
    // second signal.
    if (m_phase != Phase::Hello && m_phase != Phase::Handshake)
        return;
    m_phase = Phase::Failed;
    m_timeout->stop();
    // Unread bytes still wait in the system's buffer and would keep the notifier firing.
    if (m_helloNotifier)
        m_helloNotifier->setEnabled(false);
    emit failed(reason);
}

qint64 TlsConnection::read(char *data, qint64 size, NativeSocket::Error *error)
{
    if (m_phase == Phase::Encrypted) {
        // Buffered data goes out before any end or break is told, so what arrived ahead of a close
        // is not lost.
        const qint64 n = m_socket->read(data, size);
        if (n > 0)
            return n;
        // Tested before the socket's state, since a broken socket may be unconnected too and would
        // pass for an orderly end.
        if (m_broken) {
            *error = NativeSocket::Error{NativeSocket::Fault::Other, 0};
            return -1;
        }
        if (m_ended || m_socket->state() == QAbstractSocket::UnconnectedState)
            return 0;
    }
    *error = NativeSocket::Error{NativeSocket::Fault::WouldBlock, 0};
    return -1;
}

void TlsConnection::catchUp()
{
    if (m_phase != Phase::Encrypted || m_ended || m_broken)
        return;
    // The wait can run the socket's handlers before it returns. They still set m_ended and
    // m_broken for the next read, but m_quiet holds back readable.
    m_quiet = true;
    m_socket->waitForReadyRead(0);
    m_quiet = false;
}
