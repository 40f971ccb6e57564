#include "platform/logbox.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

LogBox::LogBox(QWidget *parent, qsizetype capacity, qsizetype shownCapacity)
    : QPlainTextEdit(parent), m_capacity(qMax<qsizetype>(capacity, 1)),
      m_shownCapacity(qMax<qsizetype>(shownCapacity, 1))
{
    setReadOnly(true);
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

void LogBox::appendEntry(const QString &entry)
{
    if (entry.isEmpty())
        return;
    const QString shown = displayText(entry);
    Entry e;
    const bool latin1 = std::all_of(entry.cbegin(), entry.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
    if (latin1)
        e.narrow = entry.toLatin1();
    else
        e.wide = entry;
    e.shown = shown.size();
    m_entries.push_back(std::move(e));
    m_size += entry.size();
    m_unshown += shown;
    m_shownChars += shown.size();
    ++m_shownCount;
    if (m_size > m_capacity)
        dropOldest();
    if (m_shownChars > m_shownCapacity)
        hideOldestShown();
    if (!m_showTimer.isActive())
        m_showTimer.start();
    emit appended();
}

QString LogBox::lastEntry() const
{
    return m_entries.empty() ? QString() : m_entries.back().text();
}

void LogBox::flushDisplay()
{
    m_showTimer.stop();
    if (m_unshown.isEmpty())
        return;
    QScrollBar *bar = verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(m_unshown);
    m_unshown.clear();
    m_unshown.squeeze();
    if (following)
        bar->setValue(bar->maximum());
}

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
    while (m_shownChars > target && m_shownCount > 1) {
        hidden += m_entries[index].shown;
        m_shownChars -= m_entries[index].shown;
        --m_shownCount;
        ++index;
    }
    if (hidden == 0)
        return;
    removeShown(hidden);
    if (m_noticeLength == 0) {
        const QString notice = olderEntriesNotice() + QLatin1Char('\n');
        QTextCursor cursor(document());
        cursor.setPosition(0);
        cursor.insertText(notice);
        m_noticeLength = notice.size();
    }
}

void LogBox::dropOldest()
{
    const qsizetype target = m_capacity - m_capacity / 8;
    qsizetype shownRemoved = 0;
    while (m_size > target && m_entries.size() > 1) {
        const Entry &front = m_entries.front();
        if (qsizetype(m_entries.size()) <= m_shownCount) {
            // Still in the box: it goes from there too.
            shownRemoved += front.shown;
            m_shownChars -= front.shown;
            --m_shownCount;
        }
        m_size -= front.size();
        m_entries.pop_front();
    }
    removeShown(shownRemoved);
    if (m_size > m_capacity) {
        // One entry larger than the whole log keeps only its newest part.
        const QString kept = m_entries.front().text().right(target);
        m_entries.clear();
        m_size = 0;
        m_shownCount = 0;
        m_shownChars = 0;
        m_unshown.clear();
        m_noticeLength = 0;
        QPlainTextEdit::clear();
        appendEntry(kept);
    }
}

QString LogBox::text() const
{
    QString all;
    all.reserve(m_size);
    for (const Entry &e : m_entries) {
        if (e.wide.isNull())
            all.append(QLatin1String(e.narrow.constData(), e.narrow.size()));
        else
            all.append(e.wide);
    }
    return all;
}

void LogBox::clear()
{
    m_entries.clear();
    m_size = 0;
    m_shownCount = 0;
    m_shownChars = 0;
    m_noticeLength = 0;
    m_unshown.clear();
    m_showTimer.stop();
    QPlainTextEdit::clear();
}

bool LogBox::event(QEvent *e)
{
    // The window's own Copy command copies the whole log; the box must not
    // take Ctrl+C for a copy of its selection.
    if (e->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(e);
        if (key->matches(QKeySequence::Copy)) {
            e->ignore();
            return false;
        }
    }
    return QPlainTextEdit::event(e);
}
