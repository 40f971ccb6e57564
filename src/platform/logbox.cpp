#include "platform/logbox.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

LogBox::LogBox(QWidget *parent, qsizetype capacity)
    : QPlainTextEdit(parent), m_capacity(qMax<qsizetype>(capacity, 1))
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

QString LogBox::displayText(const QString &entry)
{
    QString shown;
    shown.reserve(entry.size() + entry.size() / ShownLineLength);
    const qsizetype n = entry.size();
    qsizetype column = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = entry.at(i).unicode();
        if (c == u'\r' || c == u'\n') {
            column = 0;
        } else if (++column > ShownLineLength) {
            // Laying out one very long line costs far more than many short
            // ones: a client that sends no line ends is shown in pieces.
            shown.append(QLatin1Char('\n'));
            column = 1;
        }
        if (c == u'\r') {
            shown.append(QLatin1Char('\n'));
            if (i + 1 < n && entry.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == u'\n' || c == u'\t') {
            shown.append(QChar(c));
        } else if (c < 0x20) {
            shown.append(QChar(char16_t(0x2400 + c))); // the control picture: NUL shows as ␀
        } else if (c == 0x7F) {
            shown.append(QChar(char16_t(0x2421)));
        } else if (c == 0x2028 || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1) {
            // Separators the text document would turn into structure.
            shown.append(QChar(char16_t(0xFFFD)));
        } else {
            shown.append(QChar(c));
        }
    }
    return shown;
}

void LogBox::appendEntry(const QString &entry)
{
    if (entry.isEmpty())
        return;
    const QString shown = displayText(entry);
    m_entries.push_back({entry, shown.size()});
    m_size += entry.size();
    m_unshown += shown;
    if (m_size > m_capacity)
        dropOldest();
    if (!m_showTimer.isActive())
        m_showTimer.start();
    emit appended();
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

void LogBox::dropOldest()
{
    // Trim well below the capacity, so that the cost of a trim is spread over
    // many appends instead of falling on each one.
    flushDisplay();
    const qsizetype target = m_capacity - m_capacity / 8;
    qsizetype shownRemoved = 0;
    while (m_size > target && m_entries.size() > 1) {
        m_size -= m_entries.front().text.size();
        shownRemoved += m_entries.front().shown;
        m_entries.pop_front();
    }
    if (m_size > m_capacity) {
        // A single entry larger than the capacity keeps only its newest part.
        Entry &only = m_entries.front();
        const qsizetype cut = only.text.size() - target;
        const QString kept = only.text.mid(cut);
        m_size = kept.size();
        only.text = kept;
        const qsizetype shown = displayText(kept).size();
        shownRemoved += only.shown - shown;
        only.shown = shown;
    }
    QTextCursor cursor(document());
    cursor.setPosition(0);
    cursor.setPosition(qMin<qsizetype>(shownRemoved, document()->characterCount() - 1),
                       QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

QString LogBox::text() const
{
    QString all;
    all.reserve(m_size);
    for (const Entry &e : m_entries)
        all.append(e.text);
    return all;
}

void LogBox::clear()
{
    m_entries.clear();
    m_size = 0;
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
