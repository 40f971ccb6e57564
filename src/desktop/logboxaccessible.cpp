/*
 * Gives assistive technology the whole log of a LogBox as one run of characters, although the
 * store keeps it as numbered lines. LogText converts between a character offset and a line with a
 * column, decoding lines from the store on demand and caching running sums of their lengths.
 * LogBoxAccessible answers the queries of Qt's text interface through it and passes selection
 * changes on to the box. Creating that interface also attaches a LogAnnouncer, which reports
 * appended entries at a limited rate. installLogBoxAccessible must have run before Qt is asked for
 * the box's interface.
 */
#include "desktop/logboxaccessible.h"

#include "desktop/logbox.h"
#include "engine/text/logstore.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextBoundaryFinder>

#include <algorithm>

LogText::LogText(const LogStore *store, QObject *parent) : QObject(parent), m_store(store)
{
    // After a clear the line numbers start again with other text.
    connect(store, &LogStore::cleared, this, &LogText::forget);
}

void LogText::forget()
{
    // The base block number may stay as it is: charsBetween starts over whenever the list is
    // empty.
    m_sums.clear();
}

QString LogText::lineText(qint64 line) const
{
    return QString::fromUtf8(m_store->lineUtf8(line));
}

// Offsets count QString characters, not bytes: an é takes two bytes in UTF-8 but one character
// here. Each call decodes the line again, which is the cost that the cached sums spare.
qsizetype LogText::lineChars(qint64 line) const
{
    return lineText(line).size();
}

qint64 LogText::counted(qint64 from, qint64 to) const
{
    qint64 sum = 0;
    for (qint64 l = from; l < to; ++l)
        sum += lineChars(l);
    return sum;
}

qint64 LogText::charsBetween(qint64 from, qint64 to)
{
    const qint64 first = from / SumStep;
    const qint64 last = to / SumStep;
    if (first == last)
        return counted(from, to);
    qint64 sum = counted(from, (first + 1) * SumStep) + counted(last * SumStep, to);
    // The blocks between come from the sums. The block of `from` is never
    // taken from them: the oldest of its lines may be gone since it was
    // counted.
    if (m_sums.empty() || m_base > first + 1) {
        // The list holds one more element than there are blocks summed: element i is the total up
        // to the start of block m_base + i, so a lone 0 means that no block is counted yet.
        m_sums = {0};
        m_base = first + 1;
    }
    // Blocks that the log has moved past are dropped from the front. The remaining sums keep their
    // old starting point, which is why the result subtracts the front element.
    while (m_sums.size() > 1 && m_base < first + 1) {
        m_sums.pop_front();
        ++m_base;
    }
    // The list ran out before it reached the wanted block, so nothing in it can be reused.
    if (m_base < first + 1) {
        m_sums = {0};
        m_base = first + 1;
    }
    // Extends the sums only as far as the start of block `last`, so a later call with a higher
    // `to` counts just the blocks added since.
    while (m_base + qint64(m_sums.size()) - 1 < last) {
        const qint64 block = m_base + qint64(m_sums.size()) - 1;
        m_sums.push_back(m_sums.back() + counted(block * SumStep, (block + 1) * SumStep));
    }
    return sum + m_sums[size_t(last - m_base)] - m_sums.front();
}

qint64 LogText::lineOffset(qint64 line)
{
    const qint64 first = m_store->firstLine();
    if (line <= first)
        return 0;
    // The first line may have lost its start with the oldest entries; the
    // ones after it are whole. The last two are counted afresh.
    const qint64 from = first + 1;
    const qint64 settled = std::max(from, m_store->endLine() - 2);
    const qint64 summed = std::min(line, settled);
    return lineChars(first) + charsBetween(from, summed) + counted(summed, line);
}

int LogText::characterCount()
{
    if (m_store->lineCount() == 0)
        return 0;
    const qint64 last = m_store->endLine() - 1;
    return int(lineOffset(last) + lineChars(last));
}

// A negative offset gives the start of the first line. One past the end gives the last line with a
// column beyond its length, so callers that need a real character clamp first.
std::pair<qint64, qsizetype> LogText::positionOf(int offset)
{
    if (m_store->lineCount() == 0)
        return {m_store->firstLine(), 0};
    // The last line that starts at or before the offset.
    qint64 low = m_store->firstLine();
    qint64 high = m_store->endLine() - 1;
    while (low < high) {
        // Rounds up so that the search ends: with low 4 and high 5 the middle is 5, and either
        // branch closes the gap. Rounding down would give 4 and could set low to itself forever.
        const qint64 middle = low + (high - low + 1) / 2;
        if (lineOffset(middle) <= offset)
            low = middle;
        else
            high = middle - 1;
    }
    return {low, qsizetype(std::max<qint64>(0, offset - lineOffset(low)))};
}

int LogText::offsetOf(qint64 line, qsizetype column)
{
    if (m_store->lineCount() == 0)
        return 0;
    line = std::clamp(line, m_store->firstLine(), m_store->endLine() - 1);
    return int(lineOffset(line) + std::min(column, lineChars(line)));
}

// Both ends are clamped to the log, and an end before the start gives an empty string.
QString LogText::text(int start, int end)
{
    const int count = characterCount();
    start = std::clamp(start, 0, count);
    end = std::clamp(end, start, count);
    if (start == end)
        return QString();
    auto [line, column] = positionOf(start);
    QString text;
    text.reserve(end - start);
    qsizetype wanted = end - start;
    // Only the first line is cut at a column; the ones after it are taken from their start until
    // enough characters are collected. The check on the end line stops the loop if the store runs
    // out first.
    while (wanted > 0 && line < m_store->endLine()) {
        const QString piece = lineText(line).mid(column, wanted);
        text += piece;
        wanted -= piece.size();
        ++line;
        column = 0;
    }
    return text;
}

// An empty log gives a null string and a line start of 0.
QString LogText::lineAt(int offset, int *lineStart)
{
    const qint64 line = positionOf(offset).first;
    *lineStart = m_store->lineCount() == 0 ? 0 : int(lineOffset(line));
    return m_store->lineCount() == 0 ? QString() : lineText(line);
}

namespace {

// What a screen reader gets of the box: its name, the rows on screen as its
// value, and the whole log through the text interface, with the caret and
// the selection of the box.
class LogBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit LogBoxAccessible(LogBox *box) : QAccessibleWidget(box, QAccessible::EditableText)
    {
        // Only a box that a screen reader has asked about announces.
        if (!box->findChild<LogAnnouncer *>(QString(), Qt::FindDirectChildrenOnly))
            new LogAnnouncer(box);
    }

    LogBox *box() const { return static_cast<LogBox *>(widget()); }
    LogText &log() const
    {
        // The box may be handed another store; the counts are the store's.
        if (!m_text || m_text->store() != box()->store()) {
            // Deleting the old object also drops its connection to the former store and its sums,
            // which count other text.
            delete m_text;
            m_text = new LogText(box()->store(), box());
        }
        return *m_text;
    }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Value ? box()->visibleRows().join(QLatin1Char('\n')) : QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // The cast matters because the class has two bases: the void pointer must point at the
        // text interface part, not at the start of the object.
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    int offsetOf(LogBox::Position p) const { return log().offsetOf(p.line, p.column); }
    LogBox::Position positionOf(int offset) const
    {
        const auto [line, column] = log().positionOf(offset);
        return {line, column};
    }

    // The anchor may lie after the cursor, so the two offsets are ordered before they are
    // returned. Without a selection, or for an index other than 0, both stay 0.
    void selection(int selectionIndex, int *start, int *end) const override
    {
        *start = *end = 0;
        if (selectionIndex != 0 || !box()->hasSelection())
            return;
        const int a = offsetOf(box()->anchorPosition());
        const int c = offsetOf(box()->cursorPosition());
        *start = std::min(a, c);
        *end = std::max(a, c);
    }
    int selectionCount() const override { return box()->hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override
    {
        // Collapsing the selection onto the cursor leaves the caret where it was.
        const LogBox::Position c = box()->cursorPosition();
        box()->setSelection(c, c);
    }
    void setSelection(int, int start, int end) override { box()->setSelection(positionOf(start), positionOf(end)); }
    int cursorPosition() const override { return offsetOf(box()->cursorPosition()); }
    void setCursorPosition(int position) override
    {
        const LogBox::Position p = positionOf(position);
        box()->setSelection(p, p);
    }
    QString text(int start, int end) const override { return log().text(start, end); }
    int characterCount() const override { return log().characterCount(); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int start, int end) override { setSelection(0, start, end); }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return QString();
    }

    // Finds the unit around the offset and returns it with its bounds as offsets in the whole log.
    // If "ab cd" starts at 10, the word at 14 has at = 4: the boundaries are 3 and 5, so the
    // result is "cd" from 13 to 15. An offset outside the log leaves both bounds at -1.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        *start = *end = -1;
        const int count = characterCount();
        if (offset < 0 || offset > count)
            return QString();
        if (type == QAccessible::NoBoundary) {
            *start = 0;
            *end = count;
            return log().text(0, count);
        }
        // Lines of the log are its lines and its paragraphs; characters,
        // words and sentences are looked for within the line.
        int lineStart = 0;
        // The offset just past the last character is valid, as the caret can stand there. It is
        // looked up one character back, since an empty last line would otherwise be chosen instead
        // of the line that holds the last character.
        const QString line = log().lineAt(offset == count ? std::max(0, count - 1) : offset, &lineStart);
        if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
            *start = lineStart;
            *end = lineStart + int(line.size());
            return line;
        }
        const QTextBoundaryFinder::BoundaryType kind = type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                       : type == QAccessible::SentenceBoundary
                                                               ? QTextBoundaryFinder::Sentence
                                                               : QTextBoundaryFinder::Grapheme;
        QTextBoundaryFinder finder(kind, line);
        const int at = std::clamp(offset - lineStart, 0, int(line.size()));
        finder.setPosition(at);
        int from = finder.isAtBoundary() ? at : int(finder.toPreviousBoundary());
        // Looking for the previous boundary may have moved the finder, so it is put back before
        // looking forward.
        finder.setPosition(at);
        int to = int(finder.toNextBoundary());
        if (from < 0)
            from = 0;
        // At the end of the line there is no next boundary and the finder returns -1; the unit
        // then ends with the line.
        if (to < 0)
            to = int(line.size());
        *start = lineStart + from;
        *end = lineStart + to;
        return line.mid(from, to - from);
    }
    // Finds the unit at the offset, then the one that holds the character just before it. After a
    // word that may be a space: for "cd" at 13 to 15 the lookup is at 12.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        int s = 0, e = 0;
        textAtOffset(offset, type, &s, &e);
        // Covers both a failed lookup, which gives -1, and a unit that already starts the log.
        if (s <= 0) {
            *start = *end = -1;
            return QString();
        }
        return textAtOffset(s - 1, type, start, end);
    }
    // The end of a unit is exclusive, so it is also the offset where the next one starts.
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        int s = 0, e = 0;
        textAtOffset(offset, type, &s, &e);
        if (e < 0 || e >= characterCount()) {
            *start = *end = -1;
            return QString();
        }
        return textAtOffset(e, type, start, end);
    }

private:
    mutable LogText *m_text = nullptr; // a child of the box
};

// Qt offers an object's class names from the most derived upwards, so a subclass of LogBox is
// matched too. Null leaves other objects to the other factories.
QAccessibleInterface *logBoxAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("LogBox") && object && object->isWidgetType())
        return new LogBoxAccessible(static_cast<LogBox *>(object));
    return nullptr;
}

} // namespace

// The first entry is announced at once and starts the timer. Entries that arrive while it runs
// only set m_waiting, and its timeout then makes one announcement, of the latest entry; the ones
// between are not announced singly.
LogAnnouncer::LogAnnouncer(LogBox *box) : QObject(box), m_box(box)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(Interval);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_waiting)
            announce();
    });
    connect(box, &LogBox::appended, this, &LogAnnouncer::grown);
}

void LogAnnouncer::grown()
{
    if (!QAccessible::isActive() && !announceUnheard)
        return;
    if (m_timer.isActive()) {
        m_waiting = true;
        return;
    }
    announce();
}

void LogAnnouncer::announce()
{
    m_waiting = false;
    // Started before the early return below, so the rate limit holds even when there is nothing to
    // report.
    m_timer.start();
    const QString entry = m_box->lastEntry();
    QAccessibleTextInterface *text = nullptr;
    if (QAccessibleInterface *a = QAccessible::queryAccessibleInterface(m_box))
        text = a->textInterface();
    if (!text || entry.isEmpty())
        return;
    // The newest entry ends the log, so its start is counted back from the end: 1000 characters
    // and an entry of 40 give 960. The lower bound covers an entry longer than the text that is
    // left.
    const int offset = std::max(0, text->characterCount() - int(entry.size()));
    QAccessibleTextInsertEvent event(m_box, offset, entry);
    QAccessible::updateAccessibility(&event);
    emit announced(offset, entry);
}

void installLogBoxAccessible()
{
    // The static's initialiser runs once per process, so repeated calls do not register the
    // factory again.
    static const bool installed = (QAccessible::installFactory(logBoxAccessible), true);
    Q_UNUSED(installed);
}
