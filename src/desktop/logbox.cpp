/*
 * Shows a LogStore as a scrolling, selectable text view that lays out only the lines it needs.
 * Growth of the store starts a short timer, and flushDisplay() then pulls the top row, anchor and
 * cursor back into lines that exist, follows the end if the view was there, and asks for a
 * repaint. Painting, hit tests and keys get their layouts from line(), which keeps them, and step
 * over wrapped rows with nextRow() and prevRow(). A change of width, font or hex mode has to
 * forget the kept layouts before the next flush.
 */
#include "desktop/logbox.h"

#include "desktop/desktop.h"
#include "desktop/logboxaccessible.h"
#include "desktop/logfindbar.h"
#include "engine/text/logstore.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>

#include <cmath>
#include <vector>

namespace {

constexpr int Margin = 4;

// The lines laid out are kept for this many screens' worth of rows, and this
// many lines more, so that scrolling back and forth lays out nothing again.
constexpr int KeptLayoutScreens = 4;
constexpr int KeptLayoutLines = 64;

// A mark is its name in a box: the box stands this far inside the mark's
// cell, and the cell is this much wider than the widest name.
constexpr qreal MarkBoxInset = 1.5;
constexpr int MarkRoom = 4;

// Stands in the laid-out text where a control character is: as wide as the
// mark drawn over it, and never a place to wrap.
constexpr char16_t MarkHolder = u'\u2007';

// Tab is left to the text layout. The other codes below 0x20 and DEL are drawn as named boxes;
// 0x80 to 0x9F count as ordinary text.
bool isControl(char16_t c)
{
    return (c < 0x20 && c != u'\t') || c == 0x7F;
}

// Characters that would break a line where the log has no line end.
bool breaksLine(char16_t c)
{
    return c == 0x2028 || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1;
}

// Meant for characters that isControl() accepts: whatever is not below 0x20 comes back as DEL.
const char *controlName(char16_t c)
{
    static const char *const names[] = {
            "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT", "LF",  "VT",  "FF", "CR", "SO", "SI",
            "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US",
    };
    return c < 0x20 ? names[c] : "DEL";
}

QFont markFont(const QFont &base)
{
    QFont small(base);
    // A font is sized in points or in pixels, and pointSizeF() is -1 for the latter, so the factor
    // 0.6 goes to whichever is set. A 10 point font gives marks of 6 points; the floors are 4
    // points and 5 pixels.
    if (base.pointSizeF() > 0)
        small.setPointSizeF(qMax(4.0, base.pointSizeF() * 0.6));
    else
        small.setPixelSize(qMax(5, base.pixelSize() * 6 / 10));
    return small;
}

} // namespace

QString LogBox::lineText(QByteArray bytes)
{
    // The pair is tested first; otherwise only its "\n" would go and the "\r" would show as a CR
    // mark. One line end is taken off, so "a\r\r\n" keeps a "\r".
    if (bytes.endsWith("\r\n"))
        bytes.chop(2);
    else if (bytes.endsWith('\r') || bytes.endsWith('\n'))
        bytes.chop(1);
    return QString::fromUtf8(bytes);
}

// One line of the store, laid out at the box's width.
struct LogBox::Line
{
    // Byte offsets in the store, with the line end included. line() compares them to tell whether
    // a kept layout still fits.
    qint64 start = 0;
    qint64 end = 0;
    QString text; // the log's own text, without the line end
    QTextLayout layout;
    // Indexes into text of the control characters, in ascending order, which the binary search in
    // paintEvent() depends on.
    std::vector<qsizetype> marks;
    // Rows taken on screen. 0 marks a hex line whose share of the dump is empty; painting and row
    // steps pass over it.
    int rows = 1;
    bool hex = false; // the text is a dump of bytes
};

LogBox::LogBox(QWidget *parent, qsizetype capacity) : QAbstractScrollArea(parent)
{
    // A bar that came and went would change the viewport's width, and with it where lines wrap.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    installLogBoxAccessible();
    setAccessibleName(tr("Activity log"));
    measureLines();
    m_showTimer.setSingleShot(true);
    m_showTimer.setInterval(ShowInterval);
    connect(&m_showTimer, &QTimer::timeout, this, &LogBox::flushDisplay);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LogBox::barMoved);
    // A zero timer fires once the pending events are done, so a burst of selection changes builds
    // the selected text once. A selection dropped in the meantime sends nothing.
    m_primaryTimer.setSingleShot(true);
    m_primaryTimer.setInterval(0);
    connect(&m_primaryTimer, &QTimer::timeout, this, [this] {
        if (hasSelection())
            Desktop::instance().setSelectionText(selectedText());
    });

    // The box's own commands, with their keys wherever the focus is in the
    // window; Select All only while the box has the focus, so that a field
    // beside it keeps its own.
    const auto action =
            [this](const QString &text, const char *name, const QKeySequence &keys, Qt::ShortcutContext context) {
        auto *a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(keys);
        a->setShortcutContext(context);
        addAction(a);
        return a;
    };
    m_copyAction = action(tr("Copy"), "logCopySelection", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
                          Qt::WindowShortcut);
    m_selectAllAction = action(tr("Select All"), "logSelectAll", QKeySequence(Qt::CTRL | Qt::Key_A),
                               Qt::WidgetShortcut);
    m_findBar = new LogFindBar(this);
    connect(m_findBar, &LogFindBar::toggled, this, &LogBox::findBarToggled);
    connect(m_findBar, &LogFindBar::searched, this, &LogBox::searched);
    connect(m_copyAction, &QAction::triggered, this, &LogBox::copySelection);
    connect(m_selectAllAction, &QAction::triggered, this, [this] {
        selectAll();
        selectionMade();
    });
    m_hexAction = action(tr("Show Data as Hex"), "logShowHex", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H),
                         Qt::WindowShortcut);
    m_hexAction->setCheckable(true);
    connect(m_hexAction, &QAction::toggled, this, &LogBox::setHexView);
    m_menu = new LogContextMenu(this, {m_copyAction, m_selectAllAction, m_findBar->findAction(), m_hexAction});
    // Comes last: through storeCleared() it uses the find bar, the timer and the row height, which
    // have to be set up by then.
    setStore(new LogStore(capacity, this));
}

LogBox::~LogBox() = default;

// Replaces one code unit by one, so columns keep their meaning: ESC, 0x1B, becomes the control
// picture 0x241B, and DEL becomes 0x2421.
QString LogBox::displayText(const QString &line)
{
    QString shown = line;
    char16_t *c = reinterpret_cast<char16_t *>(shown.data());
    for (qsizetype i = 0, n = shown.size(); i < n; ++i) {
        if (isControl(c[i]))
            c[i] = c[i] == 0x7F ? char16_t(0x2421) : char16_t(0x2400 + c[i]);
        else if (breaksLine(c[i]))
            c[i] = 0xFFFD;
    }
    return shown;
}

void LogBox::setStore(LogStore *store)
{
    // The old store is cut off first, because deleteLater() leaves it alive until the event loop
    // runs and its signals would still arrive. Only a store that is the box's child is deleted;
    // one handed in from outside stays with its owner. The new store must not be null, as its
    // lines are read below.
    if (m_store)
        m_store->disconnect(this);
    if (m_store && m_store->parent() == this)
        m_store->deleteLater();
    m_store = store;
    m_hexLayout.setStore(m_store);
    connect(m_store, &LogStore::grown, this, &LogBox::storeGrown);
    connect(m_store, &LogStore::cleared, this, &LogBox::storeCleared);
    storeCleared();
    // storeCleared() has put the top at the first line and turned following on; the flush takes a
    // store that already has lines to its end.
    if (!m_store->isEmpty())
        flushDisplay();
}

void LogBox::appendEntry(const QString &entry)
{
    m_store->append(entry);
}

QString LogBox::text() const
{
    return m_store->text();
}

void LogBox::clear()
{
    m_store->clear();
}

qsizetype LogBox::size() const
{
    return m_store->size();
}

QString LogBox::lastEntry() const
{
    return m_store->lastEntry();
}

qsizetype LogBox::capacity() const
{
    return m_store->capacity();
}

void LogBox::storeGrown()
{
    // A running timer is not restarted, so a steady flood still draws once per interval instead of
    // putting the drawing off.
    if (!m_showTimer.isActive())
        m_showTimer.start();
    emit appended();
}

void LogBox::storeCleared()
{
    m_showTimer.stop();
    m_findBar->cancel();
    forgetLayouts();
    m_top = {m_store->firstLine(), 0};
    m_anchor = m_cursor = {m_store->firstLine(), 0};
    // An emptied log follows its end again, even if the reader had scrolled up before.
    m_following = true;
    m_selecting = false;
    updateBar();
    viewport()->update();
}

void LogBox::forgetLayouts()
{
    m_layouts.clear();
}

int LogBox::textWidth() const
{
    return qMax(1, viewport()->width() - 2 * Margin);
}

// Counts whole rows, and at least one, so that paging and row walks work in a box lower than a
// row. A height of 100 with rows of 15 gives (100 - 8) / 15 = 6.
int LogBox::visibleRowCount() const
{
    return qMax(1, (viewport()->height() - 2 * Margin) / m_lineHeight);
}

// Gives a shared pointer because the store of layouts may be emptied while a caller still holds a
// line: keyPressEvent() keeps one while nextRow() lays out others. The number must be that of an
// existing line. A kept layout is used again only if the line's byte range is unchanged, so a line
// that grew is laid out anew.
std::shared_ptr<LogBox::Line> LogBox::line(qint64 number) const
{
    const qint64 start = m_store->lineStart(number);
    const qint64 end = m_store->lineEnd(number);
    auto found = m_layouts.constFind(number);
    if (found != m_layouts.constEnd() && (*found)->start == start && (*found)->end == end)
        return *found;
    // Only what was on screen lately is kept.
    if (m_layouts.size() > KeptLayoutScreens * visibleRowCount() + KeptLayoutLines)
        m_layouts.clear();

    auto l = std::make_shared<Line>();
    l->start = start;
    l->end = end;
    l->hex = m_hex && m_hexLayout.lineText(number, start, end, &l->text);
    if (!l->hex)
        l->text = lineText(m_store->bytes(start, end));
    QString shown = l->text;
    char16_t *c = reinterpret_cast<char16_t *>(shown.data());
    // Every mark as wide as the widest; a run of control characters is one
    // range of the layout, however long.
    QList<QTextLayout::FormatRange> formats;
    QTextCharFormat wide;
    wide.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    // The spacing makes up the difference between the holder's own width and the mark's: a holder
    // of 6 pixels and a mark of 26 need 20 more.
    wide.setFontLetterSpacing(m_markWidth - QFontMetricsF(font()).horizontalAdvance(QChar(MarkHolder)));
    for (qsizetype i = 0, n = shown.size(); i < n; ++i) {
        if (isControl(c[i])) {
            l->marks.push_back(i);
            if (!formats.isEmpty() && formats.last().start + formats.last().length == i)
                ++formats.last().length;
            else
                formats.append({int(i), 1, wide});
            // One unit for one again, so an index into the layout is also an index into text;
            // marks, columns and selections count on that.
            c[i] = MarkHolder;
        } else if (breaksLine(c[i]) && !(l->hex && c[i] == QChar::LineSeparator)) {
            // A dump's own rows are the only breaks it keeps.
            c[i] = 0xFFFD;
        }
    }
    l->layout.setText(shown);
    l->layout.setFont(l->hex ? m_hexFont : font());
    l->layout.setFormats(formats);
    QTextOption option;
    // There is no horizontal bar, so a word wider than the box has to break inside.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    l->layout.setTextOption(option);
    l->layout.setCacheEnabled(true);
    l->layout.beginLayout();
    int rows = 0;
    const int width = textWidth();
    for (;;) {
        QTextLine row = l->layout.createLine();
        if (!row.isValid())
            break;
        row.setLineWidth(width);
        // Rows stand a fixed m_lineHeight apart, whatever height the layout would give them;
        // positionAt() finds the row under a point by that step.
        row.setPosition(QPointF(0, qreal(rows) * m_lineHeight));
        ++rows;
    }
    l->layout.endLayout();
    // A dump's rows all stand on the entry's lines, some of which may then
    // have none of their own.
    l->rows = l->hex && l->text.isEmpty() ? 0 : qMax(1, rows);
    m_layouts.insert(number, l);
    return l;
}

// Moves r one row down, into the next line that has rows if need be. At the last row it returns
// false and leaves r as it was, so a loop can run on the result and keep the last row reached.
// prevRow() does the same upwards.
bool LogBox::nextRow(Row &r) const
{
    if (r.row + 1 < line(r.line)->rows) {
        ++r.row;
        return true;
    }
    for (qint64 n = r.line + 1; n < m_store->endLine(); ++n) {
        if (line(n)->rows > 0) {
            r = {n, 0};
            return true;
        }
    }
    return false;
}

// Brings back a row that a trim or a new wrapping has made invalid. A row number past the line's
// end becomes its last row, which endTop() uses by passing INT_MAX. For an empty store the result
// names no existing line, so callers test lineCount() before laying it out.
LogBox::Row LogBox::normalized(Row r) const
{
    if (m_store->lineCount() == 0)
        return {m_store->firstLine(), 0};
    r.line = qBound(m_store->firstLine(), r.line, m_store->endLine() - 1);
    const int rows = line(r.line)->rows;
    if (rows > 0) {
        r.row = qBound(0, r.row, rows - 1);
        return r;
    }
    // A line without rows of its own: the next that has one, else the one
    // before.
    Row at{r.line, 0};
    if (nextRow(at))
        return at;
    at = {r.line, 0};
    if (prevRow(at))
        return at;
    return {r.line, 0};
}

bool LogBox::prevRow(Row &r) const
{
    if (r.row > 0) {
        --r.row;
        return true;
    }
    for (qint64 n = r.line - 1; n >= m_store->firstLine(); --n) {
        const int rows = line(n)->rows;
        if (rows > 0) {
            r = {n, rows - 1};
            return true;
        }
    }
    return false;
}

LogBox::Row LogBox::endTop() const
{
    if (m_store->lineCount() == 0)
        return {m_store->firstLine(), 0};
    Row r = normalized({m_store->endLine() - 1, INT_MAX});
    for (int n = visibleRowCount() - 1; n > 0 && prevRow(r); --n) {
    }
    return r;
}

void LogBox::updateBar()
{
    QScrollBar *bar = verticalScrollBar();
    const Row end = endTop();
    // Setting the bar emits valueChanged, and barMoved() would then put the top at row 0 of its
    // line, losing the place inside a wrapped line.
    m_settingBar = true;
    // The bar counts store lines, not rows, since a line's rows are known only once it is laid
    // out. Values are relative to firstLine(), which moves when the store trims.
    bar->setRange(0, int(qMin<qint64>(end.line - m_store->firstLine(), INT_MAX)));
    bar->setPageStep(visibleRowCount());
    bar->setSingleStep(1);
    bar->setValue(int(qMin<qint64>(m_top.line - m_store->firstLine(), INT_MAX)));
    m_settingBar = false;
}

// Brings the view's state in line with the store. The top, anchor and cursor are first moved into
// lines that exist, because what follows lays those lines out. Then the view goes to the end if it
// was following, or if the top now lies past the last possible one. Called directly as well as by
// the timer, hence the stop.
void LogBox::flushDisplay()
{
    m_showTimer.stop();
    if (m_top.line < m_store->firstLine())
        m_top = {m_store->firstLine(), 0};
    m_top = normalized(m_top);
    // An end of the selection whose line was trimmed moves to the start of the first line left, so
    // the selection shrinks with the log.
    m_anchor = clamped(m_anchor);
    m_cursor = clamped(m_cursor);
    const Row end = endTop();
    if (m_following || m_top > end)
        m_top = end;
    updateBar();
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::VisibleDataChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

void LogBox::barMoved(int value)
{
    if (m_settingBar)
        return;
    const Row end = endTop();
    m_top = normalized({m_store->firstLine() + value, 0});
    if (m_top >= end)
        m_top = end;
    // Reaching the end turns following on again; anywhere above it turns following off, so new
    // entries leave the view where the reader put it.
    m_following = m_top >= end;
    viewport()->update();
}

void LogBox::scrollContentsBy(int, int)
{
    // The bar's moves are taken by barMoved.
}

// Positive counts go down the log, negative ones up. Either loop stops at its end of the range, so
// a count larger than the rows left just arrives there.
void LogBox::scrollRows(int rows)
{
    const Row end = endTop();
    for (; rows > 0 && m_top < end && nextRow(m_top); --rows) {
    }
    for (; rows < 0 && prevRow(m_top); ++rows) {
    }
    if (m_top > end)
        m_top = end;
    m_following = m_top >= end;
    updateBar();
    viewport()->update();
}

QStringList LogBox::visibleRows() const
{
    QStringList rows;
    if (m_store->lineCount() == 0)
        return rows;
    Row r = m_top;
    for (int n = 0; n < visibleRowCount(); ++n) {
        const auto l = line(r.line);
        const QTextLine row = l->layout.lineAt(r.row);
        // Cut from text rather than from the layout, which has holders in place of control
        // characters; displayText() then turns those characters into their pictures.
        QString shown = row.isValid() ? l->text.mid(row.textStart(), row.textLength()) : QString();
        if (l->hex && shown.endsWith(QChar::LineSeparator))
            shown.chop(1);
        rows << displayText(shown);
        if (!nextRow(r))
            break;
    }
    return rows;
}

void LogBox::paintEvent(QPaintEvent *e)
{
    // A trim may have taken the lines the view stood on.
    if (m_top.line < m_store->firstLine())
        flushDisplay();
    QPainter p(viewport());
    p.setClipRect(e->rect());
    if (m_store->lineCount() == 0)
        return;
    const QPalette &pal = palette();
    const Position from = qMin(m_anchor, m_cursor);
    const Position to = qMax(m_anchor, m_cursor);
    QTextCharFormat selected;
    selected.setBackground(pal.brush(QPalette::Highlight));
    selected.setForeground(pal.brush(QPalette::HighlightedText));
    // Line after line from the top row down, until the box is full.
    int y = Margin - m_top.row * m_lineHeight;
    const int bottom = viewport()->height();
    // A layout is drawn from its first row, so y starts above the box when the top row is further
    // down in its line: with row 2 on top and rows of 15, y is 4 - 30 = -26, and row 2 lands on
    // the margin.
    for (qint64 n = m_top.line; n < m_store->endLine() && y < bottom; ++n) {
        const auto l = line(n);
        if (l->rows == 0)
            continue;
        QList<QTextLayout::FormatRange> selections;
        if (from != to && from.line <= n && n <= to.line) {
            // The first and last lines of the selection give their part, a line between them its
            // whole text. The end column is not included.
            const qsizetype a = from.line == n ? from.column : 0;
            const qsizetype b = to.line == n ? to.column : l->text.size();
            if (b > a)
                selections.append({int(a), int(b - a), selected});
        }
        const QPointF origin(Margin, y);
        l->layout.draw(&p, origin, selections);
        // Marks only on the rows that show.
        for (int rowNumber = 0; !l->marks.empty() && rowNumber < l->layout.lineCount(); ++rowNumber) {
            const QTextLine row = l->layout.lineAt(rowNumber);
            const qreal top = origin.y() + row.y();
            if (top + m_lineHeight < 0 || top >= bottom)
                continue;
            // The search goes straight to the row's first mark instead of passing all the marks of
            // a long line for each row.
            auto m = std::lower_bound(l->marks.begin(), l->marks.end(), qsizetype(row.textStart()));
            for (; m != l->marks.end() && *m < row.textStart() + row.textLength(); ++m) {
                const bool inSelection = from != to && Position{n, *m} >= from && Position{n, *m} < to;
                const QPointF at(origin.x() + row.cursorToX(int(*m)), top);
                p.drawPixmap(at, markPicture(l->text.at(*m).unicode(), inSelection));
            }
        }
        if (hasFocus() && m_cursor.line == n) {
            p.setPen(pal.color(QPalette::Text));
            l->layout.drawCursor(&p, origin, int(qMin<qsizetype>(m_cursor.column, l->text.size())));
        }
        y += l->rows * m_lineHeight;
    }
}

// The loop goes one past 0x1F and lets 0x20 stand for DEL, so it covers all 33 names. Pictures
// already drawn have the old size and are dropped.
void LogBox::measureMarks()
{
    const QFontMetricsF small(markFont(font()));
    qreal widest = 0;
    for (char16_t c = 0; c <= 0x20; ++c)
        widest = qMax(widest, small.horizontalAdvance(QLatin1String(controlName(c == 0x20 ? 0x7F : c))));
    m_markWidth = std::ceil(widest) + MarkRoom;
    m_markPictures.clear();
}

const QPixmap &LogBox::markPicture(char16_t c, bool selected) const
{
    // Drawn once for each character and colour, then only copied.
    const int key = int(c) * 2 + (selected ? 1 : 0);
    // The key packs both values into one number: ESC, 27, gives 54 plain and 55 selected.
    auto found = m_markPictures.find(key);
    if (found != m_markPictures.end())
        return *found;
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels and then told the ratio, so names stay sharp on a scaled screen: at
    // ratio 2 a mark of 26 by 15 holds 52 by 30 pixels.
    QPixmap picture(QSize(int(m_markWidth), m_lineHeight) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
    p.setFont(markFont(font()));
    const QRectF cell(MarkBoxInset, MarkBoxInset, m_markWidth - 2 * MarkBoxInset, m_lineHeight - 2 * MarkBoxInset);
    p.drawRect(cell);
    p.drawText(cell, Qt::AlignCenter, QLatin1String(controlName(c)));
    p.end();
    return *m_markPictures.insert(key, picture);
}

void LogBox::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    // Goes first, because the room it sets aside for the find bar decides how many rows the flush
    // can count on.
    placeFindBar();
    forgetLayouts();
    flushDisplay();
}

void LogBox::changeEvent(QEvent *e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        // Sets the mark width and row height that the new layouts are built with, so it precedes
        // the flush.
        measureLines();
        forgetLayouts();
        flushDisplay();
    } else if (e->type() == QEvent::PaletteChange) {
        // The pictures have the text colour painted in. Layouts can stay, since they get their
        // colours when drawn.
        m_markPictures.clear();
    }
}

// Lines outside the store are dealt with before line() is called, which needs one that exists.
// What was trimmed away becomes the log's start, what lies past the end becomes the end of the
// last line.
LogBox::Position LogBox::clamped(Position p) const
{
    if (m_store->lineCount() == 0)
        return {m_store->firstLine(), 0};
    if (p.line < m_store->firstLine())
        return {m_store->firstLine(), 0};
    if (p.line >= m_store->endLine())
        return lastPosition();
    return {p.line, qBound<qsizetype>(0, p.column, line(p.line)->text.size())};
}

LogBox::Position LogBox::lastPosition() const
{
    if (m_store->lineCount() == 0)
        return {m_store->firstLine(), 0};
    const qint64 last = m_store->endLine() - 1;
    return {last, line(last)->text.size()};
}

// Counts rows from m_top, which has to be an existing row. With rows of 15 and y at 40, the rows
// end at 19, 34 and 49, so the third is hit. Points above the first row give its start, points
// below the last row the end of the log.
LogBox::Position LogBox::positionAt(const QPoint &point) const
{
    if (m_store->lineCount() == 0)
        return {m_store->firstLine(), 0};
    if (point.y() < Margin)
        return {m_top.line, line(m_top.line)->layout.lineAt(m_top.row).textStart()};
    Row r = m_top;
    int y = Margin;
    for (;;) {
        if (point.y() < y + m_lineHeight) {
            const QTextLine row = line(r.line)->layout.lineAt(r.row);
            return {r.line, row.isValid() ? row.xToCursor(point.x() - Margin) : 0};
        }
        y += m_lineHeight;
        if (!nextRow(r))
            return lastPosition();
    }
}

// The column is capped because a position may be older than the layout it is looked up in. The
// line itself must exist.
LogBox::Row LogBox::rowOf(Position p) const
{
    const auto l = line(p.line);
    const QTextLine row = l->layout.lineForTextPosition(int(qMin<qsizetype>(p.column, l->text.size())));
    return {p.line, row.isValid() ? row.lineNumber() : 0};
}

// Scrolls no further than needed. A target above becomes the top row; for one below, the top and
// bottom rows move down together until the bottom reaches it. With row 0 on top, 10 rows showing
// and the target at row 12, the bottom goes from 9 to 12 and the top to 3. Following is worked out
// anew, so moving the cursor up from the end can stop it.
void LogBox::ensureVisible(Position p)
{
    const Row target = rowOf(p);
    if (target < m_top) {
        m_top = target;
    } else {
        Row bottom = m_top;
        for (int n = visibleRowCount() - 1; n > 0 && nextRow(bottom); --n) {
        }
        while (bottom < target && nextRow(bottom))
            nextRow(m_top);
    }
    const Row end = endTop();
    if (m_top > end)
        m_top = end;
    m_following = m_top >= end;
    updateBar();
    viewport()->update();
}

void LogBox::moveCursor(Position to, bool extend)
{
    m_cursor = clamped(to);
    // The anchor goes along, which leaves the selection empty.
    if (!extend)
        m_anchor = m_cursor;
    ensureVisible(m_cursor);
}

void LogBox::setSelection(Position anchor, Position cursor)
{
    m_anchor = clamped(anchor);
    m_cursor = clamped(cursor);
    viewport()->update();
}

void LogBox::selectAll()
{
    setSelection({m_store->firstLine(), 0}, lastPosition());
}

qint64 LogBox::offsetOf(Position p) const
{
    p = clamped(p);
    if (m_store->lineCount() == 0)
        return m_store->begin();
    const auto l = line(p.line);
    // A dump's columns are not the log's: its line stands for the entry.
    if (l->hex)
        return l->start;
    // Columns count UTF-16 units and the store counts bytes, so the text before the column is
    // encoded to measure it: a column after one "é" is 2 bytes in.
    return l->start + QStringView(l->text).left(p.column).toUtf8().size();
}

QString LogBox::selectedText() const
{
    if (m_hex) {
        // What is copied is what shows: the dump's rows, a line end after each.
        const Position from = clamped(qMin(m_anchor, m_cursor));
        const Position to = clamped(qMax(m_anchor, m_cursor));
        QString copied;
        for (qint64 n = from.line; n <= to.line; ++n) {
            const auto l = line(n);
            // A line without rows adds no line end either, so the copy has no blank lines that the
            // view does not show.
            if (l->rows == 0)
                continue;
            const qsizetype a = n == from.line ? from.column : 0;
            const qsizetype b = n == to.line ? to.column : l->text.size();
            if (n != from.line)
                copied += QLatin1String("\r\n");
            copied += QStringView(l->text).mid(a, qMax<qsizetype>(0, b - a));
        }
        return copied.replace(QChar::LineSeparator, QLatin1String("\r\n"));
    }
    // Read from the store's bytes, so line ends and control characters are copied as the log has
    // them, not as they are drawn.
    const qint64 a = offsetOf(qMin(m_anchor, m_cursor));
    const qint64 b = offsetOf(qMax(m_anchor, m_cursor));
    return QString::fromUtf8(m_store->bytes(a, b));
}

// Each movement key works out a new position in `to`; moveCursor() then applies it, moves the
// anchor if need be and scrolls. Waiting text is flushed first, since that brings the cursor into
// an existing line before the line is laid out.
void LogBox::keyPressEvent(QKeyEvent *e)
{
    if (m_showTimer.isActive())
        flushDisplay();
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        selectionMade();
        return;
    }
    if (e->key() == Qt::Key_Menu || (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier)) {
        showContextMenu(viewport()->mapToGlobal(caretPoint()));
        e->accept();
        return;
    }
    const bool extend = e->modifiers() & Qt::ShiftModifier;
    const bool control = e->modifiers() & Qt::ControlModifier;
    Position to = m_cursor;
    const auto l = line(to.line);
    const QTextLine row = l->layout.lineForTextPosition(int(qMin<qsizetype>(to.column, l->text.size())));
    // Remembers the x where a run of vertical moves began, so that passing a short row does not
    // lose it. A negative value means none is held; other moves and clicks set it back to -1.
    const auto keepX = [&] {
        if (m_cursorX < 0 && row.isValid())
            m_cursorX = row.cursorToX(int(to.column));
    };
    const auto toRow = [&](Row r) {
        const QTextLine target = line(r.line)->layout.lineAt(r.row);
        return Position{r.line, target.isValid() ? target.xToCursor(qMax<qreal>(0, m_cursorX)) : 0};
    };
    bool vertical = false;
    switch (e->key()) {
    case Qt::Key_Left:
        if (to.column > 0)
            --to.column;
        else if (to.line > m_store->firstLine())
            to = {to.line - 1, line(to.line - 1)->text.size()};
        break;
    case Qt::Key_Right:
        if (to.column < l->text.size())
            ++to.column;
        else if (to.line + 1 < m_store->endLine())
            to = {to.line + 1, 0};
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        keepX();
        vertical = true;
        Row r = rowOf(to);
        const bool down = e->key() == Qt::Key_Down || e->key() == Qt::Key_PageDown;
        const bool page = e->key() == Qt::Key_PageUp || e->key() == Qt::Key_PageDown;
        // A page keeps one row in common with the last: with 10 rows showing, it moves 9.
        int steps = page ? qMax(1, visibleRowCount() - 1) : 1;
        bool moved = false;
        for (; steps > 0 && (down ? nextRow(r) : prevRow(r)); --steps)
            moved = true;
        // With no row left in that direction the cursor still moves: down to the end of the log,
        // up to its start.
        if (moved)
            to = toRow(r);
        else
            to = down ? lastPosition() : Position{m_store->firstLine(), 0};
        // The view moves as far as the cursor does, which keeps the cursor at its height in the
        // box; moveCursor() alone would scroll just enough to show it.
        if (page)
            scrollRows(down ? visibleRowCount() - 1 : -(visibleRowCount() - 1));
        break;
    }
    case Qt::Key_Home:
        to = control || !row.isValid() ? Position{m_store->firstLine(), 0} : Position{to.line, row.textStart()};
        break;
    case Qt::Key_End:
        if (control || !row.isValid()) {
            to = lastPosition();
        } else {
            // The place after a wrapped row is also the first place of the next row, so without
            // the step back the cursor would show one row lower.
            qsizetype end = row.textStart() + row.textLength();
            // A wrapped row ends before the blank where it wrapped.
            if (end < l->text.size() && end > row.textStart() && l->text.at(end - 1).isSpace())
                --end;
            to = {to.line, end};
        }
        break;
    // Leaves before the lines below, so a key not handled here changes neither the cursor nor the
    // remembered x.
    default: QAbstractScrollArea::keyPressEvent(e); return;
    }
    if (!vertical)
        m_cursorX = -1;
    moveCursor(to, extend);
    if (extend)
        selectionMade();
    e->accept();
}

void LogBox::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    flushDisplay();
    setFocus(Qt::MouseFocusReason);
    m_cursorX = -1;
    const Position at = positionAt(e->position().toPoint());
    m_cursor = at;
    // With Shift the old anchor stays, and the click extends the selection.
    if (!(e->modifiers() & Qt::ShiftModifier))
        m_anchor = at;
    m_selecting = true;
    viewport()->update();
}

void LogBox::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_selecting)
        return;
    const QPoint point = e->position().toPoint();
    // Dragging past an edge scrolls on.
    if (point.y() < 0)
        scrollRows(-1);
    else if (point.y() >= viewport()->height())
        scrollRows(1);
    // The height is held inside the viewport, so a drag past an edge selects up to the row at that
    // edge, after a scroll of one row for each move event.
    m_cursor = positionAt(QPoint(point.x(), qBound(0, point.y(), viewport()->height() - 1)));
    viewport()->update();
}

void LogBox::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && m_selecting) {
        m_selecting = false;
        selectionMade();
    }
}

void LogBox::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const Position at = positionAt(e->position().toPoint());
    // The reference lives on the share that the kept layouts have in this line, so no other line
    // may be laid out while text is in use.
    const QString &text = line(at.line)->text;
    const auto inWord = [&](qsizetype i) {
        return i >= 0 && i < text.size() && (text.at(i).isLetterOrNumber() || text.at(i) == u'_');
    };
    // Both ends grow outwards from the click. In "a foo_1 b" a click at column 4 gives 2 to 7. A
    // character that is not part of a word is selected alone, and past the end of the text nothing
    // is.
    qsizetype a = at.column, b = at.column;
    if (inWord(a)) {
        while (inWord(a - 1))
            --a;
        while (inWord(b))
            ++b;
    } else if (a < text.size()) {
        b = a + 1;
    }
    m_anchor = {at.line, a};
    m_cursor = {at.line, b};
    // The release that ends the double click then finds no drag and does not report the selection
    // a second time.
    m_selecting = false;
    viewport()->update();
    selectionMade();
}

void LogBox::wheelEvent(QWheelEvent *e)
{
    // A touchpad says how far the fingers went, in pixels: the log follows
    // them a row at a time, keeping what is short of a row for the next.
    const int pixels = e->pixelDelta().y();
    if (pixels != 0) {
        if (e->phase() == Qt::ScrollBegin)
            m_wheelPixels = 0;
        m_wheelPixels += pixels;
        // The division drops the fraction and the rest keeps its sign: 40 pixels with rows of 15
        // give 2 rows and leave 10. Positive deltas go up the log, hence the minus below.
        const int rows = m_wheelPixels / m_lineHeight;
        m_wheelPixels -= rows * m_lineHeight;
        if (rows != 0)
            scrollRows(-rows);
        e->accept();
        return;
    }
    // Whole notches only: a notch of an ordinary wheel is 120 eighths of a
    // degree, and a touchpad's smaller steps scroll as the scroll area does.
    const int notches = e->angleDelta().y() / QWheelEvent::DefaultDeltasPerStep;
    if (notches == 0) {
        QAbstractScrollArea::wheelEvent(e);
        return;
    }
    scrollRows(-notches * QApplication::wheelScrollLines());
    e->accept();
}

void LogBox::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    // The text cursor is drawn only with the focus, so gaining or losing it needs a repaint.
    viewport()->update();
}

void LogBox::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

QPoint LogBox::caretPoint() const
{
    // Under the cursor where it shows, else the box's corner.
    const Row target = rowOf(m_cursor);
    Row r = m_top;
    for (int n = 0; n < visibleRowCount(); ++n) {
        if (r == target) {
            const auto l = line(r.line);
            const QTextLine row = l->layout.lineAt(r.row);
            const qreal x = row.isValid() ? row.cursorToX(int(qMin<qsizetype>(m_cursor.column, l->text.size()))) : 0;
            // The lower edge of the row, so that a menu opened here leaves the cursor's row in
            // sight.
            return QPoint(Margin + int(x), Margin + (n + 1) * m_lineHeight);
        }
        if (!nextRow(r))
            break;
    }
    return QPoint(Margin, Margin);
}

// Called for selections made by keys, mouse or the Select All command. setSelection() and
// selectRange() do not call it, so they leave the primary selection alone. An empty selection
// keeps what was there before.
void LogBox::selectionMade()
{
    if (hasSelection())
        m_primaryTimer.start();
}

void LogBox::copySelection()
{
    if (hasSelection())
        Desktop::instance().setClipboardText(selectedText());
}

void LogBox::setWindowCommands(WindowCommands commands)
{
    m_menu->setWindowCommands(std::move(commands));
}

// Byte offsets in the store. A hex line counts as its start, so a selection within one such line
// gives an empty range.
std::pair<qint64, qint64> LogBox::selectionRange() const
{
    return {offsetOf(qMin(m_anchor, m_cursor)), offsetOf(qMax(m_anchor, m_cursor))};
}

QMenu *LogBox::createContextMenu()
{
    if (m_showTimer.isActive())
        flushDisplay();
    return m_menu->create();
}

void LogBox::showContextMenu(const QPoint &globalPos)
{
    if (m_showTimer.isActive())
        flushDisplay();
    m_menu->popup(globalPos);
}

void LogBox::contextMenuEvent(QContextMenuEvent *e)
{
    if (e->reason() != QContextMenuEvent::Mouse) {
        showContextMenu(viewport()->mapToGlobal(caretPoint()));
        e->accept();
        return;
    }
    // The menu acts on what was clicked: the selection when the click is
    // in it, else the entry under the pointer, where the cursor goes.
    if (m_showTimer.isActive())
        flushDisplay();
    const Position at = positionAt(viewport()->mapFromGlobal(e->globalPos()));
    // Both ends count as inside, so a click right after the last selected character keeps the
    // selection.
    if (!(hasSelection() && qMin(m_anchor, m_cursor) <= at && at <= qMax(m_anchor, m_cursor))) {
        m_cursorX = -1;
        m_anchor = m_cursor = at;
        viewport()->update();
    }
    showContextMenu(e->globalPos());
    e->accept();
}

LogBox::Position LogBox::positionOf(qint64 offset) const
{
    if (m_store->lineCount() == 0)
        return {m_store->firstLine(), 0};
    offset = qBound(m_store->begin(), offset, m_store->end());
    const qint64 n = m_store->lineAt(offset);
    const qint64 start = m_store->lineStart(n);
    // The reverse of offsetOf() for a text line: decodes the bytes before the offset and counts
    // UTF-16 units. An offset inside the line end gives a column too large, which clamped() pulls
    // back: in "ab\r\n", offset 3 becomes column 2.
    return clamped({n, QString::fromUtf8(m_store->bytes(start, offset)).size()});
}

void LogBox::placeFindBar()
{
    if (!m_findBar)
        return;
    const int height = m_findBar->sizeHint().height();
    // isVisibleTo() tells whether the bar would show along with the box, so its room is set aside
    // even before the window is on screen.
    setViewportMargins(0, 0, 0, m_findBar->isVisibleTo(this) ? height : 0);
    // Read after the margins are set, as they change the viewport. The bar takes the strip below;
    // bottom() is the last row of pixels inside, hence the + 1.
    const QRect area = viewport()->geometry();
    m_findBar->setGeometry(area.left(), area.bottom() + 1, area.width(), height);
}

void LogBox::findBarToggled()
{
    placeFindBar();
    forgetLayouts();
    // The bar takes height from the text, so the number of rows showing, and with it the lowest
    // top row, is different now.
    flushDisplay();
}

void LogBox::openFind()
{
    m_findBar->openBar();
}

void LogBox::closeFind()
{
    m_findBar->closeBar();
}

bool LogBox::isFindOpen() const
{
    return m_findBar->isOpen();
}

void LogBox::findNext()
{
    m_findBar->findNext();
}

void LogBox::findPrevious()
{
    m_findBar->findPrevious();
}

QLineEdit *LogBox::findEdit() const
{
    return m_findBar->edit();
}

QCheckBox *LogBox::matchCaseBox() const
{
    return m_findBar->matchCaseBox();
}

QString LogBox::findStatus() const
{
    return m_findBar->status();
}

bool LogBox::isSearching() const
{
    return m_findBar->isSearching();
}

void LogBox::selectRange(qint64 start, qint64 end)
{
    flushDisplay();
    Position a = positionOf(start);
    Position b = positionOf(end);
    // Columns of a dump do not correspond to bytes of the log, so a range that starts in a hex
    // line just puts the cursor at that line.
    if (line(a.line)->hex)
        a = b = {a.line, 0};
    m_cursorX = -1;
    m_anchor = a;
    m_cursor = b;
    ensureVisible(a);
    // Shown last, so that the end stays in view when the range is taller than the box.
    ensureVisible(b);
}

void LogBox::measureLines()
{
    m_hexFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (font().pointSizeF() > 0)
        m_hexFont.setPointSizeF(font().pointSizeF());
    else
        m_hexFont.setPixelSize(font().pixelSize());
    // The dump's rows stand in the rows of the text; the taller face sets them.
    m_lineHeight = qMax(1, fontMetrics().lineSpacing());
    if (m_hex)
        m_lineHeight = qMax(m_lineHeight, QFontMetrics(m_hexFont).lineSpacing());
    // Last, because it drops the mark pictures, whose height is the row height just set.
    measureMarks();
}

void LogBox::setHexView(bool on)
{
    if (on == m_hex)
        return;
    if (m_showTimer.isActive())
        flushDisplay();
    // The view stays at the entry it was at.
    const qint64 entry = m_store->lineCount() ? m_store->entryAt(m_store->lineStart(m_top.line)) : -1;
    const bool following = m_following;
    m_hex = on;
    // Brings the action in step when the change came from code; with its signals blocked it does
    // not report this back.
    const QSignalBlocker quiet(m_hexAction);
    m_hexAction->setChecked(on);
    m_hexLayout.forget();
    // Needs the new m_hex, which decides the row height. The layouts go next, before normalized()
    // lays out a line in the new view.
    measureLines();
    forgetLayouts();
    if (entry >= 0 && !m_store->isEmpty())
        m_top = normalized({m_store->lineAt(m_store->entryStart(entry)), 0});
    // Columns of the dump and of the text do not match, so the selection is given up rather than
    // carried over.
    m_anchor = m_cursor = {m_top.line, 0};
    m_following = following;
    flushDisplay();
    if (!following)
        ensureVisible(m_cursor);
}
