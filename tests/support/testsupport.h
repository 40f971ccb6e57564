#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;

namespace TestSupport {

// Drops the offscreen platform's note that it cannot pass size hints on,
// which every fixed-size window would print.
void quietPlatformNotes();

// A port from 1 to 9999 that nothing listens on at the moment of the call.
quint16 freeWatchPort();

// A loopback client, connected, or fails the calling test.
QTcpSocket *connectClient(quint16 port, const QString &host = QStringLiteral("127.0.0.1"));

// Many loopback clients connecting at the same instant, and how many of them
// have been turned away.
std::vector<std::unique_ptr<QTcpSocket>> startClients(quint16 port, int count);
int countGone(const std::vector<std::unique_ptr<QTcpSocket>> &clients);

// Waits until the condition holds or the time runs out; true when it held.
template<typename F>
bool waitFor(F condition, int timeoutMs = 5000);

bool processUntil(const std::function<bool()> &condition, int timeoutMs);

template<typename F>
bool waitFor(F condition, int timeoutMs)
{
    return processUntil(std::function<bool()>(condition), timeoutMs);
}

} // namespace TestSupport
