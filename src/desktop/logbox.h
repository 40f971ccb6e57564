#pragma once

#include "engine/logstore.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <compare>
#include <memory>

// The read-only, multi-line box whose text is the activity log.
//
// The log's text is exactly what was appended, CR LF and every other
// character included, up to its capacity; beyond it the oldest whole entries
// go first. The box shows the whole log, with CR LF, a lone CR or a lone LF as
// a line end, lines wrapped at its width and control characters as visible
// marks; Copy and Save take the text itself. It lays out and paints only the
// lines on screen, read straight from the store, so neither the size of the
// log nor the length of a line makes it slower.
class LogBox : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr qsizetype DefaultCapacity = LogStore::DefaultCapacity;

    explicit LogBox(QWidget *parent = nullptr, qsizetype capacity = DefaultCapacity);
    ~LogBox() override;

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

    // Brings the view up to date now with what waits to be shown.
    void flushDisplay();

    // What the box shows for a line of the log (without its line end):
    // control characters as their pictures (NUL as U+2400), the separators
    // that would break a line where the log has none as U+FFFD.
    static QString displayText(const QString &line);

    // A place in the log: a line of the store and a character of it.
    struct Position
    {
        qint64 line = 0;
        qsizetype column = 0;
        auto operator<=>(const Position &) const = default;
    };
    Position cursorPosition() const { return m_cursor; }
    Position anchorPosition() const { return m_anchor; }
    void setSelection(Position anchor, Position cursor);
    void selectAll();
    bool hasSelection() const { return m_anchor != m_cursor; }
    // The log's own text from the one end of the selection to the other.
    QString selectedText() const;

    // The rows on screen, top to bottom, as they are shown.
    QStringList visibleRows() const;
    // Whether new entries scroll into view.
    bool isFollowing() const { return m_following; }

signals:
    void appended();

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Line;
    // A row on screen: a line and one of the rows it wraps into.
    struct Row
    {
        qint64 line = 0;
        int row = 0;
        auto operator<=>(const Row &) const = default;
    };

    std::shared_ptr<Line> line(qint64 number) const;
    void measureMarks();
    const QPixmap &markPicture(char16_t c, bool selected) const;
    void forgetLayouts();
    void storeGrown();
    void storeCleared();
    void barMoved(int value);
    void updateBar();
    void scrollRows(int rows);
    bool nextRow(Row &r) const;
    bool prevRow(Row &r) const;
    Row endTop() const;
    int visibleRowCount() const;
    int textWidth() const;
    Position clamped(Position p) const;
    Position positionAt(const QPoint &point) const;
    Row rowOf(Position p) const;
    void moveCursor(Position to, bool extend);
    void ensureVisible(Position p);
    Position lastPosition() const;
    qint64 offsetOf(Position p) const;

    LogStore *m_store = nullptr;
    QTimer m_showTimer;

    mutable QHash<qint64, std::shared_ptr<Line>> m_layouts;
    qreal m_markWidth = 1;
    mutable QHash<int, QPixmap> m_markPictures;
    int m_lineHeight = 1;
    Row m_top;
    bool m_following = true;
    bool m_settingBar = false;

    Position m_anchor;
    Position m_cursor;
    bool m_selecting = false;
    // The x the cursor keeps when it moves up and down.
    qreal m_cursorX = -1;
};
