#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <deque>

class QIODevice;

// The log's text, entry after entry, kept as UTF-8 (which is also what a
// saved log is written in). Its capacity counts the bytes it stores; beyond
// it the oldest whole entries go first. The text is exactly what was
// appended, CR LF, NUL and every other character included.
class LogStore : public QObject
{
    Q_OBJECT

public:
    // 128 MiB: days of connection entries, hours of a busy client's data.
    static constexpr qsizetype DefaultCapacity = qsizetype(128) * 1024 * 1024;

    explicit LogStore(qsizetype capacity = DefaultCapacity, QObject *parent = nullptr);

    // An entry given as UTF-8 text.
    void appendUtf8(QByteArrayView entry);
    void append(const QString &entry);
    void clear();

    // The whole log.
    QString text() const;
    QByteArray utf8() const;
    QString lastEntry() const;
    // Bytes stored.
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    qsizetype capacity() const { return m_capacity; }
    qsizetype entryCount() const { return qsizetype(m_entries.size()); }

    // Writes the whole log into the device piece by piece; false, with the
    // device's reason in errorString, when a write fails.
    bool writeTo(QIODevice &device) const;

signals:
    // After an entry is stored (and older ones dropped to make room).
    void appended(const QByteArray &entry);
    // The oldest `count` entries were dropped to make room.
    void trimmed(qsizetype count);
    void cleared();

private:
    void dropOldest();

    std::deque<QByteArray> m_entries;
    qsizetype m_size = 0;
    qsizetype m_capacity;
};
