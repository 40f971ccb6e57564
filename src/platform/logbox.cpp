/*
 * Keeps a text box in step with a log store. Appending and clearing go to the store, whose signals
 * come back here to update the box, so entries added by others take the same path. A new entry is
 * made displayable, counted, and held in m_unshown until the timer or a removal puts it in the
 * document. The lengths in m_entries tell how many characters to cut when old entries leave, so
 * they must match what the document holds.
 */
#include "platform/logbox.h"

#include "platform/logstore.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

LogBox::LogBox(QWidget *parent, qsizetype capacity, qsizetype shownCapacity)
    : QPlainTextEdit(parent), m_shownCapacity(qMax<qsizetype>(shownCapacity, 1))
{
    setStore(new LogStore(capacity, this));
    setReadOnly(true);
    // An undo history would keep text that has been cut from the box.
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_showTimer.setSingleShot(true);
    m_showTimer.setInterval(ShowInterval);
    connect(&m_showTimer, &QTimer::timeout, this, &LogBox::flushDisplay);
}

QString LogBox::olderEntriesNotice()
{
    return QStringLiteral("[Older entries are not shown here. Copy Log Window and Save Log To File give the whole log.]");
}

// Each character gives one character, except that CR LF gives a single line end and long lines
// gain breaks. Without line ends, 2049 characters gain two breaks, before the 1025th and the
// 2049th, within the 2052 places reserved.
QString LogBox::displayText(const QString &entry)
{
    const qsizetype n = entry.size();
    // At most one break is added per ShownLineLength characters.
    QString shown(n + n / ShownLineLength + 1, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(shown.data());
    const char16_t *in = reinterpret_cast<const char16_t *>(entry.constData());
    qsizetype w = 0;
    qsizetype column = 0;
    for (qsizetype i = 0; i < n; ++i) {
        char16_t c = in[i];
        if (c == u'\r' || c == u'\n') {
            column = 0;
        } else if (++column > ShownLineLength) {
            // Laying out one very long line costs far more than many short
            // ones: a client that sends no line ends is shown in pieces.
            out[w++] = u'\n';
            column = 1;
        }
        if (c >= 0x20 && c != 0x7F && c != 0x2028 && c != 0x2029 && c != 0xFDD0 && c != 0xFDD1) {
            out[w++] = c;
        } else if (c == u'\r') {
            out[w++] = u'\n';
            if (i + 1 < n && in[i + 1] == u'\n')
                ++i;
        } else if (c == u'\n' || c == u'\t') {
            out[w++] = c;
        } else if (c < 0x20) {
            out[w++] = char16_t(0x2400 + c); // the control picture: NUL shows as ␀
        } else if (c == 0x7F) {
            out[w++] = char16_t(0x2421);
        } else {
            // Separators the text document would turn into structure.
            out[w++] = char16_t(0xFFFD);
        }
    }
    shown.truncate(w);
    return shown;
}

// The old store is disconnected first, so that it can no longer change the box, and is deleted
// only if this box is its parent.
void LogBox::setStore(LogStore *store)
{
    if (m_store)
        m_store->disconnect(this);
    if (m_store && m_store->parent() == this)
        m_store->deleteLater();
    m_store = store;
    storeCleared();
    connect(m_store, &LogStore::appended, this, &LogBox::entryStored);
    connect(m_store, &LogStore::trimmed, this, &LogBox::entriesDropped);
    connect(m_store, &LogStore::cleared, this, &LogBox::storeCleared);
    if (!m_store->isEmpty())
        entryStored(m_store->utf8());
}

void LogBox::appendEntry(const QString &entry)
{
    m_store->append(entry);
}

qsizetype LogBox::size() const
{
    return m_store->size();
}

qsizetype LogBox::capacity() const
{
    return m_store->capacity();
}

void LogBox::entryStored(const QByteArray &entry)
{
    const QString shown = displayText(QString::fromUtf8(entry));
    m_entries.push_back(shown.size());
    m_unshown += shown;
    m_shownChars += shown.size();
    ++m_shownCount;
    if (m_shownChars > m_shownCapacity)
        hideOldestShown();
    // A running timer is left alone: restarting it for each entry would put off the display for as
    // long as a flood lasts.
    if (!m_showTimer.isActive())
        m_showTimer.start();
    emit appended();
}

void LogBox::entriesDropped(qsizetype count)
{
    qsizetype shownRemoved = 0;
    for (; count > 0 && !m_entries.empty(); --count) {
        // Entries older than the newest m_shownCount are hidden already and only forgotten. With
        // five entries, three of them shown, dropping three forgets two and cuts the third from
        // the box.
        if (qsizetype(m_entries.size()) <= m_shownCount) {
            // Still in the box: it goes from there too.
            shownRemoved += m_entries.front();
            m_shownChars -= m_entries.front();
            --m_shownCount;
        }
        m_entries.pop_front();
    }
    removeShown(shownRemoved);
}

QString LogBox::lastEntry() const
{
    return m_store->lastEntry();
}

void LogBox::flushDisplay()
{
    m_showTimer.stop();
    if (m_unshown.isEmpty())
        return;
    QScrollBar *bar = verticalScrollBar();
    // Read before the insertion moves the maximum, so that a reader who has scrolled up is not
    // pulled down.
    const bool following = bar->value() >= bar->maximum();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(m_unshown);
    m_unshown.clear();
    m_unshown.squeeze();
    if (following)
        bar->setValue(bar->maximum());
}

// Waiting text is put into the document first, because the characters to cut may still be in
// m_unshown.
void LogBox::removeShown(qsizetype characters)
{
    // The oldest shown entries stand right after the notice.
    flushDisplay();
    if (characters <= 0)
        return;
    QTextCursor cursor(document());
    cursor.setPosition(m_noticeLength);
    cursor.setPosition(qMin<qsizetype>(m_noticeLength + characters, document()->characterCount() - 1),
                       QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void LogBox::hideOldestShown()
{
    // Well below the limit, so that the cost of a trim is spread over many
    // appends instead of falling on each one.
    const qsizetype target = m_shownCapacity - m_shownCapacity / 8;
    qsizetype index = qsizetype(m_entries.size()) - m_shownCount;
    qsizetype hidden = 0;
    // With the default limit of 8388608 characters the target is 7340032. The newest entry stays
    // even if it alone is over the limit.
    while (m_shownChars > target && m_shownCount > 1) {
        hidden += m_entries[index];
        m_shownChars -= m_entries[index];
        --m_shownCount;
        ++index;
    }
    if (hidden == 0)
        return;
    removeShown(hidden);
    // The notice goes in once, after the cut; later cuts start behind it by m_noticeLength.
    if (m_noticeLength == 0) {
        const QString notice = olderEntriesNotice() + QLatin1Char('\n');
        QTextCursor cursor(document());
        cursor.setPosition(0);
        cursor.insertText(notice);
        m_noticeLength = notice.size();
    }
}

QString LogBox::text() const
{
    return m_store->text();
}

void LogBox::clear()
{
    m_store->clear();
}

void LogBox::storeCleared()
{
    m_entries.clear();
    m_shownCount = 0;
    m_shownChars = 0;
    m_noticeLength = 0;
    m_unshown.clear();
    m_showTimer.stop();
    // The base class is named because LogBox::clear would go back to the store.
    QPlainTextEdit::clear();
}
