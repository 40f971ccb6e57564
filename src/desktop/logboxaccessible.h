#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <utility>

class LogBox;
class LogStore;

// The whole log as characters (UTF-16 code units, as Qt's accessibility
// counts them), for a screen reader that moves through all of it rather than
// the rows on screen. Offset 0 is the first character the log holds now:
// once the oldest entries are dropped, the offsets start again at the oldest
// that is left.
//
// The log is bytes of UTF-8 and can be large, so the characters are counted
// line by line, once, and kept as running sums, one for every SumStep lines
// (a log of millions of short lines would otherwise spend as much on the
// sums as on a good part of its text): asking again costs a search and a few
// lines, and a new entry costs only its own lines. The last two lines are counted
// afresh each time, since the next entry may still add to them (a CR that
// ends one entry and the LF that starts the next are one line end).
class LogText : public QObject
{
    Q_OBJECT

public:
    explicit LogText(const LogStore *store, QObject *parent = nullptr);

    const LogStore *store() const { return m_store; }

    int characterCount();
    QString text(int start, int end);
    // The offset of a place in the log: a line of the store and a character
    // of that line, and back.
    int offsetOf(qint64 line, qsizetype column);
    std::pair<qint64, qsizetype> positionOf(int offset);
    // The line (its line end included) that holds an offset, and where it
    // starts.
    QString lineAt(int offset, int *lineStart);

private:
    qsizetype lineChars(qint64 line) const;
    QString lineText(qint64 line) const;
    qint64 lineOffset(qint64 line);
    // The characters of the lines from .. to - 1, all of them whole and
    // settled.
    qint64 charsBetween(qint64 from, qint64 to);
    qint64 counted(qint64 from, qint64 to) const;
    void forget();

    static constexpr qint64 SumStep = 32;

    const LogStore *m_store;
    // m_sums[i]: the characters of the blocks of SumStep lines m_base ..
    // m_base + i - 1 (block b: the lines b * SumStep .. (b + 1) * SumStep - 1).
    qint64 m_base = 0;
    std::deque<qint64> m_sums;
};

// Tells a screen reader of new entries: politely, as a text insertion in the
// log, and at most once a second with the latest entry, so that a client's
// stream of data is not read out byte by byte.
class LogAnnouncer : public QObject
{
    Q_OBJECT

public:
    explicit LogAnnouncer(LogBox *box);

    static constexpr int Interval = 1000; // ms

    // Whether entries are announced with no screen reader's bridge active:
    // never for the program, where nobody would hear them and each costs a
    // count of the log's characters; the tests, which have no bridge, turn
    // it on.
    static inline bool announceUnheard = false;

signals:
    // Told to the screen reader: the entry and where it starts in the log.
    void announced(int offset, const QString &entry);

private:
    void grown();
    void announce();

    LogBox *m_box;
    const LogStore *m_store = nullptr;
    QTimer m_timer;
    bool m_waiting = false;
};

// Installs the accessible interface of LogBox; once is enough.
void installLogBoxAccessible();
