#include "engine/socket/datagramsocket.h"

#include <QHostAddress>
#include <QSocketNotifier>

#include <cstring>
#include <memory>

namespace {

// Datagrams taken in one call into the system.
constexpr int Batch = 32;

// One buffer for every datagram socket of the program: each datagram is
// handed on before the next call into the system, all on one thread.
char *sharedBuffer()
{
    static const std::unique_ptr<char[]> buffer(new char[size_t(Batch * NativeSocket::DatagramRoom)]);
    return buffer.get();
}

} // namespace

DatagramSocket::DatagramSocket(QObject *parent) : QObject(parent) {}

DatagramSocket::~DatagramSocket()
{
    close();
}

bool DatagramSocket::countsDrops()
{
    return NativeSocket::countsDroppedDatagrams();
}

bool DatagramSocket::open(quint16 port, const QString &address)
{
    close();
    NativeSocket::Error error;
    const QHostAddress host = address.isEmpty() ? QHostAddress() : QHostAddress(address);
    if (!NativeSocket::openDatagramListener(port, host, &m_listener, &error)) {
        m_errorString = NativeSocket::errorText(error.code);
        return false;
    }
    m_dropped = 0;
    m_failing = false;
    for (int i = 0; i < m_listener.count; ++i) {
        m_notifiers[i] = new QSocketNotifier(m_listener.sockets[i], QSocketNotifier::Read, this);
        connect(m_notifiers[i], &QSocketNotifier::activated, this, [this, i] { onReady(i); });
    }
    return true;
}

void DatagramSocket::close()
{
    for (int i = 0; i < m_listener.count; ++i) {
        // The close may come from inside the notifier's own signal (a
        // datagram's output failed and ended the watch): it goes once that
        // has returned.
        m_notifiers[i]->setEnabled(false);
        m_notifiers[i]->deleteLater();
        m_notifiers[i] = nullptr;
        NativeSocket::close(m_listener.sockets[i]);
    }
    m_listener = NativeSocket::Listener{};
}

void DatagramSocket::onReady(int index)
{
    char *const buffer = sharedBuffer();
    NativeSocket::Datagram datagrams[Batch];
    int left = DatagramsPerTurn;
    while (left > 0 && index < m_listener.count) {
        const NativeSocket::Descriptor socket = m_listener.sockets[index];
        NativeSocket::DropCount drops;
        NativeSocket::Error error;
        // The system writes only the sender's address: the rest stays clear,
        // so that two datagrams from one sender carry the same bytes.
        for (NativeSocket::Datagram &d : datagrams)
            std::memset(d.peer.storage, 0, sizeof d.peer.storage);
        const int n = NativeSocket::receiveDatagrams(socket, buffer, datagrams, qMin(Batch, left), &drops, &error);
        if (n < 0) {
            if (!m_failing) {
                m_failing = true;
                emit receiveFailed(NativeSocket::errorText(error.code));
            }
            return;
        }
        m_failing = false;
        for (int i = 0; i < n && m_listener.count > 0 && m_listener.sockets[index] == socket; ++i) {
            if (m_receiver)
                m_receiver(QByteArrayView(buffer + datagrams[i].offset, datagrams[i].size), datagrams[i].peer);
        }
        if (drops.known && drops.total > m_dropped) {
            m_dropped = drops.total;
            emit dropsGrew(m_dropped);
        }
        if (n < qMin(Batch, left))
            return; // nothing more waits now
        left -= n;
    }
}
