#pragma once

#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

// Small builders for the fixed layouts, all places in twips.

// A plain horizontal line from (x1, y) to (x2, y).
QFrame *plainLine(QWidget *parent, const char *name, int x1, int y, int x2);

// A label that sizes itself to its text; its text is never read as markup.
QLabel *autoLabel(QWidget *parent, const char *name, const QString &text, int left, int top);

// A label of fixed size whose text wraps at word breaks.
QLabel *wrappingLabel(QWidget *parent, const char *name, const QString &text, int left, int top,
                      int width, int height);

QPushButton *button(QWidget *parent, const char *name, const QString &caption, int left, int top,
                    int width, int height);

// A dialog window with a fixed border and no close, minimise or maximise
// box, its client area of the given size.
void makeFixedDialog(QWidget *window, int widthTwips, int heightTwips);
