#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

#include <deque>

// The read-only, multi-line box whose text is the activity log. Its text is
// exactly what was appended, CR LF and every other character included; what
// the box shows is that text with line ends made lines and control characters
// made visible. Appending costs the same however large the log is. Beyond its
// capacity the oldest whole entries go first.
class LogBox : public QPlainTextEdit
{
    Q_OBJECT

public:
    // 128 Mi characters: days of connection entries, hours of a busy client's
    // data at full detail.
    static constexpr qsizetype DefaultCapacity = qsizetype(128) * 1024 * 1024;

    explicit LogBox(QWidget *parent = nullptr, qsizetype capacity = DefaultCapacity);

    void appendEntry(const QString &entry);
    // The whole log text.
    QString text() const;
    void clear();
    qsizetype size() const { return m_size; }
    QString lastEntry() const { return m_entries.empty() ? QString() : m_entries.back().text; }
    qsizetype capacity() const { return m_capacity; }
    bool isEmpty() const { return m_size == 0; }

    // The box shows new entries at most this often; a flood of entries is
    // laid out and painted in batches, not one by one.
    static constexpr int ShowInterval = 40; // ms

    // Shows at once what waits to be shown.
    void flushDisplay();

    // The longest line the box shows; longer ones are shown in pieces.
    static constexpr qsizetype ShownLineLength = 1024;

    // What the box shows for an entry of the log.
    static QString displayText(const QString &entry);

signals:
    void appended();

protected:
    bool event(QEvent *e) override;

private:
    void dropOldest();

    struct Entry
    {
        QString text;
        qsizetype shown; // characters the entry takes in the document
    };
    std::deque<Entry> m_entries;
    QString m_unshown;
    QTimer m_showTimer;
    qsizetype m_size = 0;
    qsizetype m_capacity;
};
