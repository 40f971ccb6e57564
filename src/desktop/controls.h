#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>

class QWidget;

// Small builders for the fixed layouts, all places in twips.

// A push button that Enter and the keypad's Enter press, as Space does, when
// it has the focus. It never becomes a default button by having the focus.
class CommandButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// A plain line one pixel high. It fills its whole box, so that at a
// fractional scale, where its box starts between two device pixels, it still
// covers at least one row of them.
class PlainLine : public QFrame
{
    Q_OBJECT

public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A label of fixed size whose text wraps at word breaks (or, for a word
// wider than the label, anywhere). It shows only the lines that fit whole;
// when some do not, its tooltip holds the whole text.
class WrappingLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

    // How many of the text's lines are shown, and whether that is all.
    int shownLines() const;
    bool isCut() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Layout;
    void layOut(Layout &layout) const;
};

// A plain horizontal line from (x1, y) to (x2, y).
QFrame *plainLine(QWidget *parent, const char *name, int x1, int y, int x2);

// A label that sizes itself to its text; its text is never read as markup.
QLabel *autoLabel(QWidget *parent, const char *name, const QString &text, int left, int top);

// A label of fixed size whose text wraps at word breaks.
WrappingLabel *wrappingLabel(QWidget *parent, const char *name, const QString &text, int left, int top, int width,
                             int height);

QPushButton *button(QWidget *parent, const char *name, const QString &caption, int left, int top, int width,
                    int height);

// A dialog window with a fixed border and no close, minimise or maximise
// box, its client area of the given size. Screen readers meet it as a
// dialog.
void makeFixedDialog(QWidget *window, int widthTwips, int heightTwips);
