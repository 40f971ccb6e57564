#include "engine/watch/watchengine.h"

#include "engine/system/clock.h"
#include "engine/text/logstore.h"
#include "engine/system/runtime.h"
#include "engine/socket/tlsconnection.h"
#include "engine/socket/datagramsocket.h"
#include "engine/socket/winsock.h"
#include "engine/text/clienttextdecoder.h"

#include <QHostAddress>
#include <QTimer>

#include <initializer_list>

namespace {
const QByteArray LineEnd = QByteArrayLiteral("\r\n");
const QByteArray EntryEnd = QByteArrayLiteral("\r\n\r\n");

// An entry from its parts in one allocation: a flood or a stream makes one
// entry per request or arrival.
QByteArray joined(std::initializer_list<QByteArrayView> parts)
{
    qsizetype size = 0;
    for (QByteArrayView part : parts)
        size += part.size();
    QByteArray entry;
    entry.reserve(size);
    for (QByteArrayView part : parts)
        entry.append(part);
    return entry;
}

// A name the client chose, for a line of the log: printable ASCII as it
// stands, every other byte as \xHH, so that it cannot end the line or pass
// for another entry.
QByteArray printableName(QByteArrayView name)
{
    static constexpr char Hex[] = "0123456789abcdef";
    QByteArray text;
    text.reserve(name.size());
    for (const char c : name) {
        const auto b = uchar(c);
        if (b > 0x20 && b < 0x7F && b != '\\') {
            text += c;
        } else {
            const char escaped[] = {'\\', 'x', Hex[b >> 4], Hex[b & 0xF]};
            text.append(escaped, sizeof escaped);
        }
    }
    return text;
}

// A reason in words, on one line whatever it holds.
QByteArray oneLine(const QString &reason)
{
    QByteArray text = reason.toUtf8();
    for (char &c : text) {
        if (uchar(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return text;
}
} // namespace

WatchEngine::WatchEngine(const WatchSettings &settings, Clock &clock, QObject *parent)
    : QObject(parent), m_settings(settings), m_clock(clock)
{
    m_socket = new Winsock(this);
    m_socket->setObjectName(QStringLiteral("watchSocket"));
    connect(m_socket, &Winsock::ConnectionRequest, this, &WatchEngine::Winsock1_ConnectionRequest);
    connect(m_socket, &Winsock::RequestRefused, this, &WatchEngine::Winsock1_RequestRefused);
    connect(m_socket, &Winsock::DataArrival, this, &WatchEngine::Winsock1_DataArrival);
    // A connection that breaks ends like one that closes: logged, and the
    // port is watched again.
    connect(m_socket, &Winsock::Closed, this, &WatchEngine::Winsock1_Close);
    connect(m_socket, &Winsock::Error, this, &WatchEngine::Winsock1_Close);
    connect(m_socket, &Winsock::AcceptFailed, this, &WatchEngine::acceptFailing);
    connect(m_socket, &Winsock::TlsEstablished, this, &WatchEngine::tlsEstablished);
    connect(m_socket, &Winsock::TlsFailed, this, &WatchEngine::tlsFailed);
}

void WatchEngine::setTls(std::shared_ptr<const TlsServerSettings> settings)
{
    m_socket->setTls(std::move(settings));
}

LogStore *WatchEngine::keepLog(qsizetype capacity)
{
    if (!m_store)
        m_store = new LogStore(capacity, this);
    return m_store;
}

void WatchEngine::setSettings(const WatchSettings &settings)
{
    m_settings = settings;
}

void WatchEngine::follow(WatchFollower *follower, WatchNeeds needs)
{
    m_follower = follower;
    m_needs = follower ? needs : WatchNeeds();
}

QByteArray WatchEngine::portText() const
{
    return portTextOf(m_settings.port);
}

QByteArray WatchEngine::portTextOf(int port)
{
    // The window's ports fit the 16 bits its record holds them in; the
    // console watcher's above 32767 are shown as they are, not wrapped.
    if (port > 32767)
        return ' ' + QByteArray::number(port);
    return SignedText(qint16(port)).toLatin1();
}

QByteArray WatchEngine::timeText(const QDateTime &time) const
{
    return TimeText(time.time()).toLatin1();
}

WatchEvent WatchEngine::makeEvent(WatchEvent::Kind kind, QByteArray entry) const
{
    WatchEvent e;
    e.kind = kind;
    e.port = m_settings.port;
    e.entry = std::move(entry);
    return e;
}

void WatchEngine::log(WatchEvent &e)
{
    if (m_store)
        m_store->appendUtf8(e.entry);
    if (followed(e.kind))
        m_follower->take(e);
}

void WatchEngine::logNow(WatchEvent::Kind kind, QByteArray entry)
{
    WatchEvent e = makeEvent(kind, std::move(entry));
    e.time = m_clock.now();
    log(e);
}

void WatchEngine::logClose(const QDateTime &time)
{
    WatchEvent e = makeEvent(WatchEvent::Kind::Closed, joined({"Connection Closed At: ", timeText(time), EntryEnd}));
    e.time = time;
    e.client = m_client;
    e.clientPort = m_clientPort;
    log(e);
}

bool WatchEngine::listen()
{
    if (m_settings.udp) {
        m_socket->Close();
        if (!m_datagrams) {
            m_datagrams = new DatagramSocket(this);
            m_datagrams->setObjectName(QStringLiteral("watchDatagrams"));
            m_datagrams->setReceiver([this](QByteArrayView data, const NativeSocket::PeerAddress &sender) {
                datagramArrived(data, sender);
            });
            connect(m_datagrams, &DatagramSocket::dropsGrew, this, &WatchEngine::datagramsDroppedGrew);
            connect(m_datagrams, &DatagramSocket::receiveFailed, this, [this](const QString &reason) {
                logNow(WatchEvent::Kind::Note,
                       joined({"Datagrams Not Received On Port: ", portText(), ": ", reason.toUtf8(), EntryEnd}));
            });
        }
        m_droppedTold = 0;
        m_senders.clear();
        m_lastSender.clear();
        if (!m_datagrams->open(quint16(m_settings.port), m_settings.address)) {
            m_errorString = m_datagrams->errorString();
            return false;
        }
        return true;
    }
    if (m_datagrams)
        m_datagrams->close();
    m_socket->Close();
    m_socket->setLocalPort(m_settings.port);
    m_socket->setLocalAddress(m_settings.address);
    if (!m_socket->Listen()) {
        m_errorString = m_socket->errorString();
        return false;
    }
    return true;
}

void WatchEngine::stop()
{
    m_socket->Close();
    if (m_datagrams)
        m_datagrams->close();
}

quint64 WatchEngine::datagramsDropped() const
{
    return m_datagrams ? m_datagrams->dropped() : 0;
}

const QString &WatchEngine::senderText(const NativeSocket::PeerAddress &sender, quint32 *group)
{
    // The start of the system's address, which holds the family, the port
    // and the address of either IPv4 or IPv6, and nothing after them (the
    // socket clears the rest): a key for the sender, with no address made
    // for each datagram of a stream from the same one.
    constexpr qsizetype KeyLength = 32;
    static_assert(sizeof sender.storage >= KeyLength);
    const auto key = QByteArrayView(reinterpret_cast<const char *>(sender.storage), KeyLength);
    if (m_lastSender.isEmpty() || key != m_lastSender) {
        m_lastSender = key.toByteArray();
        m_lastSenderText = plainAddressText(NativeSocket::hostAddress(sender));
        auto it = m_senders.constFind(m_lastSender);
        if (it == m_senders.cend()) {
            // Senders seen long ago start afresh rather than being kept
            // without bound.
            if (m_senders.size() >= 4096)
                m_senders.clear();
            it = m_senders.insert(m_lastSender, ++m_connection);
        }
        m_lastGroup = it.value();
    }
    *group = m_lastGroup;
    return m_lastSenderText;
}

WatchEvent WatchEngine::datagramEvent(int port, const QString &client, quint16 clientPort, const QDateTime &time,
                                      QByteArrayView data, bool withData, qsizetype *prefixLength)
{
    WatchEvent e;
    e.kind = WatchEvent::Kind::Datagram;
    e.port = port;
    e.time = time;
    e.client = client;
    e.clientPort = clientPort;
    e.size = data.size();
    const QByteArray header = joined({"Datagram On Port: ", portTextOf(port), " From: ", client.toLatin1(),
                                      " Sender Port: ", QByteArray::number(clientPort), " At: ",
                                      TimeText(time.time()).toLatin1(), " Bytes: ", QByteArray::number(data.size())});
    if (!withData || data.isEmpty()) {
        e.entry = header + EntryEnd;
        if (withData)
            e.received = QByteArray("", 0);
        if (prefixLength)
            *prefixLength = -1;
        return e;
    }
    // A decoder of its own: a datagram is whole, so a character it cuts
    // short is never finished by the next one, which may come from anyone.
    e.received = data.toByteArray();
    ClientTextDecoder decoder;
    e.text = decoder.decodeToUtf8(e.received);
    e.text += decoder.finishToUtf8();
    static constexpr QByteArrayView DataPrefix("\r\nData From Client: ");
    if (prefixLength)
        *prefixLength = header.size() + DataPrefix.size();
    e.entry = joined({header, DataPrefix, e.text, DatagramEnding});
    return e;
}

void WatchEngine::datagramArrived(QByteArrayView data, const NativeSocket::PeerAddress &sender)
{
    const QDateTime now = m_clock.now();
    quint32 group = 0;
    const QString &client = senderText(sender, &group);
    if (m_settings.lockPort) {
        // Turned away unread: a locked port logs no data.
        WatchEvent e = makeEvent(
                WatchEvent::Kind::Blocked,
                joined({"Blocking Datagram On Port: ", portText(), " From: ", client.toLatin1(),
                        " Sender Port: ", QByteArray::number(sender.port), " At: ", timeText(now), EntryEnd}));
        e.time = now;
        e.client = client;
        e.clientPort = sender.port;
        log(e);
        return;
    }
    qsizetype prefixLength = -1;
    WatchEvent e = datagramEvent(m_settings.port, client, sender.port, now, data, m_settings.watchData, &prefixLength);
    if (m_store) {
        if (prefixLength >= 0) {
            const QByteArrayView entry(e.entry);
            m_store->appendDatagram(entry.first(prefixLength), e.text, DatagramEnding, e.received, group);
        } else {
            m_store->appendUtf8(e.entry);
        }
    }
    if (followed(WatchEvent::Kind::Datagram))
        m_follower->take(e);
}

void WatchEngine::datagramsDroppedGrew()
{
    // Told at once, then at most once a second while the flood lasts.
    if (!m_dropTimer) {
        m_dropTimer = new QTimer(this);
        m_dropTimer->setSingleShot(true);
        m_dropTimer->setInterval(1000);
        connect(m_dropTimer, &QTimer::timeout, this, [this] {
            if (datagramsDropped() > m_droppedTold)
                datagramsDroppedGrew();
        });
    }
    if (m_dropTimer->isActive() || !m_datagrams)
        return;
    m_droppedTold = m_datagrams->dropped();
    logNow(WatchEvent::Kind::Note,
           joined({"Datagrams Dropped By The System On Port: ", portText(),
                   " So Far: ", QByteArray::number(m_droppedTold), " At: ", timeText(m_clock.now()), EntryEnd}));
    m_dropTimer->start();
}

void WatchEngine::Winsock1_ConnectionRequest(qint32 requestId)
{
    const QDateTime now = m_clock.now();
    if (m_settings.lockPort) {
        WatchEvent e = makeEvent(WatchEvent::Kind::Blocked, joined({"Blocking Connection Request On Port: ", portText(),
                                                                    " At: ", timeText(now), EntryEnd}));
        e.time = now;
        if (followed(WatchEvent::Kind::Blocked)) {
            e.client = m_socket->requestHostIP();
            e.clientPort = m_socket->requestPort();
        }
        log(e);
        return;
    }
    m_socket->Close();
    if (!m_socket->Accept(requestId)) {
        // The request is gone (the client left at once); go on listening.
        if (!listenAgain())
            emit portLost(m_errorString);
        return;
    }
    m_heldBytes.clear();
    m_carried.clear();
    ++m_connection;
    m_client = m_socket->RemoteHostIP();
    m_clientPort = quint16(m_socket->RemotePort());
    WatchEvent e = makeEvent(WatchEvent::Kind::Request, joined({"Connection Request On Port: ", portText(), " From: ",
                                                                m_client.toLatin1(), " At: ", timeText(now), LineEnd}));
    e.time = now;
    e.client = m_client;
    e.clientPort = m_clientPort;
    log(e);
    emit accepted();
}

void WatchEngine::Winsock1_RequestRefused()
{
    // Not an entry of the log: the window's log reads as it always has.
    if (!followed(WatchEvent::Kind::Refused))
        return;
    WatchEvent e = makeEvent(WatchEvent::Kind::Refused, QByteArray());
    e.time = m_clock.now();
    e.client = m_socket->requestHostIP();
    e.clientPort = m_socket->requestPort();
    m_follower->take(e);
}

void WatchEngine::Winsock1_DataArrival()
{
    takeData(false);
}

void WatchEngine::takeData(bool last)
{
    if (!m_settings.watchData) {
        // Unread data is dropped, and the decoder starts afresh with it.
        m_heldBytes.clear();
        m_carried.clear();
        return;
    }
    QByteArray text;
    QByteArray received;
    bool hasLineEnd = false;
    if (last)
        m_socket->GetLastDataUtf8(text, &received, &hasLineEnd);
    else
        m_socket->GetDataUtf8(text, &received, &hasLineEnd);
    if (text.isEmpty()) {
        // Only the first bytes of a character: they come with the next
        // arrival, and are kept and counted with it.
        m_heldBytes += received;
        m_carried += received;
        return;
    }
    static constexpr QByteArrayView DataPrefix("Data From Client: ");
    const QByteArrayView ending = hasLineEnd ? QByteArrayView() : QByteArrayView(LineEnd);
    // The text goes straight into the log's blocks, with no entry joined on
    // the way. The log keeps with it the bytes of its characters: those an
    // earlier arrival began and this one's, but for the start of a character
    // still to come. So a stream of valid UTF-8 is its text whatever the cuts
    // between its arrivals, and is kept once.
    if (m_store) {
        const qsizetype held = qMin(m_socket->heldBack(), received.size());
        const QByteArrayView own = QByteArrayView(received).first(received.size() - held);
        m_store->appendData(DataPrefix, text, ending, m_carried, own, m_connection);
        m_carried = received.last(held);
    }
    if (!followed(WatchEvent::Kind::Data)) {
        m_heldBytes.clear();
        return;
    }
    // Only what an output asked for is built: the entry for those that show
    // the log, the text and the bytes for those that write them apart. Structured
    // output counts each arrival's bytes with the text it makes.
    WatchEvent e = makeEvent(WatchEvent::Kind::Data, QByteArray());
    e.size = m_heldBytes.size() + received.size();
    if (m_needs.takesData(WatchNeeds::Bytes))
        e.received = m_heldBytes.isEmpty() ? std::move(received) : std::exchange(m_heldBytes, QByteArray()) + received;
    m_heldBytes.clear();
    if (m_needs.takesData(WatchNeeds::Entry))
        e.entry = joined({DataPrefix, text, ending});
    if (m_needs.takesData(WatchNeeds::Text))
        e.text = std::move(text);
    e.time = m_clock.now();
    e.client = m_client;
    e.clientPort = m_clientPort;
    m_follower->take(e);
}

void WatchEngine::Winsock1_Close()
{
    const QDateTime now = m_clock.now();
    m_socket->Close();
    const bool listening = listenAgain();
    // Listening again before the close is told: the listener never stopped
    // listening, so a client that reacts to the entry finds the port open and
    // is taken next. Nothing can be accepted in between, so the entries come
    // in the same order either way.
    logClose(now);
    if (!listening)
        emit portLost(m_errorString);
}

void WatchEngine::tlsEstablished()
{
    const TlsSessionInfo *session = m_socket->tlsSession();
    if (!session)
        return;
    QByteArray protocols;
    for (const QByteArray &name : session->alpn) {
        if (!protocols.isEmpty())
            protocols += ", ";
        protocols += printableName(name);
    }
    const QByteArray none = QByteArrayLiteral("(none)");
    WatchEvent e = makeEvent(
            WatchEvent::Kind::Tls,
            joined({"TLS Session: ", session->version.toLatin1(), " Cipher: ", session->cipher.toLatin1(),
                    " Server Name: ", session->serverName.isEmpty() ? none : printableName(session->serverName),
                    " Protocols Offered: ", protocols.isEmpty() ? none : protocols, LineEnd}));
    e.time = m_clock.now();
    e.client = m_client;
    e.clientPort = m_clientPort;
    if (followed(WatchEvent::Kind::Tls)) {
        e.tlsVersion = session->version;
        e.tlsCipher = session->cipher;
        e.tlsServerName = session->serverName;
        e.tlsAlpn = session->alpn;
    }
    log(e);
}

void WatchEngine::tlsFailed(const QString &reason)
{
    const QDateTime now = m_clock.now();
    // Nothing the client sent is data: the handshake never let any through.
    m_socket->Close();
    const bool listening = listenAgain();
    WatchEvent e = makeEvent(WatchEvent::Kind::TlsFailed, joined({"TLS Handshake Failed: ", oneLine(reason), LineEnd}));
    e.time = now;
    e.client = m_client;
    e.clientPort = m_clientPort;
    e.reason = reason;
    log(e);
    logClose(now);
    if (!listening)
        emit portLost(m_errorString);
}

bool WatchEngine::listenAgain()
{
    if (m_socket->Listen())
        return true;
    m_errorString = m_socket->errorString();
    return false;
}

void WatchEngine::finish(bool readRest)
{
    if (m_datagrams && m_datagrams->isOpen()) {
        if (datagramsDropped() > m_droppedTold) {
            if (m_dropTimer)
                m_dropTimer->stop();
            datagramsDroppedGrew();
        }
        m_datagrams->close();
    }
    if (readRest)
        m_socket->takeArrived();
    if (m_socket->state() == Winsock::State::Connected) {
        takeData(true);
        logClose(m_clock.now());
    }
    m_socket->Close();
}

void WatchEngine::setLockPort(bool on)
{
    m_settings.lockPort = on;
    logNow(on ? WatchEvent::Kind::LockOn : WatchEvent::Kind::LockOff,
           (on ? "Port Lock Enabled On Port: " : "Port Lock Disabled On Port: ") + portText() + EntryEnd);
}

void WatchEngine::setWatchClientData(bool on)
{
    m_settings.watchData = on;
    logNow(on ? WatchEvent::Kind::DataWatchOn : WatchEvent::Kind::DataWatchOff,
           QByteArray(on ? "Watch Client Data Enabled" : "Watch Client Data Disabled") + EntryEnd);
}

void WatchEngine::setBeepOnConnect(bool on)
{
    m_settings.beep = on;
    logNow(on ? WatchEvent::Kind::BeepOn : WatchEvent::Kind::BeepOff,
           QByteArray(on ? "Beep on Connect Enabled" : "Beep on Connect Disabled") + EntryEnd);
}

void WatchEngine::note(const QString &textWithLineEnds)
{
    if (!textWithLineEnds.isEmpty())
        logNow(WatchEvent::Kind::Note, textWithLineEnds.toUtf8());
}
