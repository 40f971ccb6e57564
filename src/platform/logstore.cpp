#include "platform/logstore.h"

#include <QIODevice>

LogStore::LogStore(qsizetype capacity, QObject *parent)
    : QObject(parent), m_capacity(qMax<qsizetype>(capacity, 1))
{
}

void LogStore::append(const QString &entry)
{
    appendUtf8(entry.toUtf8());
}

void LogStore::appendUtf8(QByteArrayView entry)
{
    if (entry.isEmpty())
        return;
    m_entries.emplace_back(entry.toByteArray());
    m_size += entry.size();
    if (m_size > m_capacity)
        dropOldest();
    emit appended(m_entries.back());
}

void LogStore::dropOldest()
{
    // Well below the limit, so that the cost of a trim is spread over many
    // appends instead of falling on each one.
    const qsizetype target = m_capacity - m_capacity / 8;
    qsizetype dropped = 0;
    while (m_size > target && m_entries.size() > 1) {
        m_size -= m_entries.front().size();
        m_entries.pop_front();
        ++dropped;
    }
    if (m_size > m_capacity) {
        // One entry larger than the whole log keeps only its newest part,
        // cut where a character begins.
        QByteArray &only = m_entries.front();
        qsizetype from = only.size() - target;
        while (from < only.size() && (uchar(only.at(from)) & 0xC0) == 0x80)
            ++from;
        only = only.mid(from);
        m_size = only.size();
    }
    if (dropped > 0)
        emit trimmed(dropped);
}

void LogStore::clear()
{
    m_entries.clear();
    m_size = 0;
    emit cleared();
}

QByteArray LogStore::utf8() const
{
    QByteArray all;
    all.reserve(m_size);
    for (const QByteArray &e : m_entries)
        all.append(e);
    return all;
}

QString LogStore::text() const
{
    return QString::fromUtf8(utf8());
}

QString LogStore::lastEntry() const
{
    return m_entries.empty() ? QString() : QString::fromUtf8(m_entries.back());
}

bool LogStore::writeTo(QIODevice &device) const
{
    for (const QByteArray &e : m_entries) {
        if (device.write(e) != e.size())
            return false;
    }
    return true;
}
