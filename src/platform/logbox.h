#pragma once

#include <QByteArray>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

#include <deque>

class LogStore;

// The read-only, multi-line box whose text is the activity log.
//
// The log's text is exactly what was appended, CR LF and every other
// character included, up to its capacity; beyond it the oldest whole entries
// go first. The box shows the newest part of it, with line ends made lines and
// control characters made visible; Copy and Save take the whole text. Appending
// costs the same however large the log is, and a flood of entries is laid out
// and painted in batches.
class LogBox : public QPlainTextEdit
{
    Q_OBJECT

public:
    // 128 Mi characters: days of connection entries, hours of a busy client's
    // data at full detail.
    static constexpr qsizetype DefaultCapacity = qsizetype(128) * 1024 * 1024;
    // What the box shows of it: about a hundred thousand lines.
    static constexpr qsizetype DefaultShownCapacity = qsizetype(8) * 1024 * 1024;

    explicit LogBox(QWidget *parent = nullptr, qsizetype capacity = DefaultCapacity,
                    qsizetype shownCapacity = DefaultShownCapacity);

    // The box shows the log that the store holds: its own one, or one that
    // somebody else fills (the box does not own it).
    LogStore *store() const { return m_store; }
    void setStore(LogStore *store);

    void appendEntry(const QString &entry);
    // The whole log text.
    QString text() const;
    void clear();
    qsizetype size() const;
    QString lastEntry() const;
    qsizetype capacity() const;
    bool isEmpty() const { return size() == 0; }

    // The box shows new entries at most this often.
    static constexpr int ShowInterval = 40; // ms

    // Shows at once what waits to be shown.
    void flushDisplay();

    // The longest line the box shows; longer ones are shown in pieces.
    static constexpr qsizetype ShownLineLength = 1024;

    // What the box shows for an entry of the log.
    static QString displayText(const QString &entry);
    // The first line of the box once older entries are no longer shown.
    static QString olderEntriesNotice();

signals:
    void appended();

private:
    void entryStored(const QByteArray &entry);
    void entriesDropped(qsizetype count);
    void storeCleared();
    void hideOldestShown();
    void removeShown(qsizetype characters);

    LogStore *m_store = nullptr;
    // Characters each entry of the store takes in the box.
    std::deque<qsizetype> m_entries;
    qsizetype m_shownCapacity;
    // The newest m_shownCount entries are in the box (or waiting in
    // m_unshown), taking m_shownChars characters after the notice.
    qsizetype m_shownCount = 0;
    qsizetype m_shownChars = 0;
    qsizetype m_noticeLength = 0;
    QString m_unshown;
    QTimer m_showTimer;
};
