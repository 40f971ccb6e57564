#pragma once

#include "desktop/hexlayout.h"
#include "desktop/logcontextmenu.h"
#include "engine/text/logstore.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <compare>
#include <memory>
#include <utility>

class LogFindBar;
class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;

// The read-only, multi-line box whose text is the activity log.
//
// The log's text is exactly what was appended, CR LF and every other
// character included, up to its capacity; beyond it the oldest whole entries
// go first. The box shows the whole log, with CR LF, a lone CR or a lone LF as
// a line end, lines wrapped at its width and control characters as visible
// marks; Copy and Save take the text itself. It lays out and paints only the
// lines on screen, read straight from the store, so neither the size of the
// log nor the length of a line makes it slower.
//
// The box is the view: the rows, the scrolling, the selection. It owns the
// find bar under it (LogFindBar), the text of the hex view (HexLayout) and
// its context menu (LogContextMenu).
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
    // A line's bytes from the store as text, without its line end.
    static QString lineText(QByteArray bytes);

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

    // Puts the selection on the clipboard (Copy), and in the desktop's
    // primary selection as soon as it is made (what a middle click pastes).
    void copySelection();

    // The store's positions from the one end of the selection to the
    // other, or the cursor's twice: what the menu's commands act on and
    // where a search starts.
    std::pair<qint64, qint64> selectionRange() const;
    // Selects the store's bytes from start to end and scrolls them into
    // view (in the hex view, the line of the dump where they start).
    void selectRange(qint64 start, qint64 end);

    // What the log's menu does that belongs to the window the box is in.
    using WindowCommands = LogContextMenu::WindowCommands;
    void setWindowCommands(WindowCommands commands);
    // The log's context menu, as the right button, the Menu key and
    // Shift+F10 open it; the caller owns it.
    QMenu *createContextMenu();

    // The find bar under the log, and its calls that the window makes
    // through the box.
    LogFindBar *findBar() const { return m_findBar; }
    void openFind();
    void closeFind();
    bool isFindOpen() const;
    void findNext();
    void findPrevious();
    QLineEdit *findEdit() const;
    QCheckBox *matchCaseBox() const;
    // What the bar says of the last search: empty, or that nothing matches.
    QString findStatus() const;
    bool isSearching() const;

    // Every data entry as a dump of its bytes instead of its text: the
    // offset in the connection's data, sixteen bytes in hex and the same as
    // ASCII, then a line with the offset where the entry's bytes end. Other
    // entries show as they are.
    void setHexView(bool on);
    bool hexView() const { return m_hex; }
    QAction *hexAction() const { return m_hexAction; }

    // The rows on screen, top to bottom, as they are shown.
    QStringList visibleRows() const;
    // Whether new entries scroll into view.
    bool isFollowing() const { return m_following; }

signals:
    void appended();
    // A search of the find bar has ended, found or not.
    void searched();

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
    void contextMenuEvent(QContextMenuEvent *e) override;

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
    void measureLines();
    Row normalized(Row r) const;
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
    Position positionOf(qint64 offset) const;
    void selectionMade();
    QPoint caretPoint() const;
    void showContextMenu(const QPoint &globalPos);
    void placeFindBar();
    void findBarToggled();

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
    // A touchpad's scroll, in pixels, not yet a whole row.
    int m_wheelPixels = 0;
    // The selection goes to the primary selection once the event loop
    // turns: a drag or a held key makes it once, not at each step.
    QTimer m_primaryTimer;

    QAction *m_copyAction = nullptr;
    QAction *m_selectAllAction = nullptr;
    QAction *m_hexAction = nullptr;
    bool m_hex = false;
    QFont m_hexFont;
    HexLayout m_hexLayout;

    LogFindBar *m_findBar = nullptr;
    LogContextMenu *m_menu = nullptr;
};
