/*
 * Builds lines, labels and buttons, and fixes the size of a dialog, from measures in twips that
 * the twips helpers convert for Qt. Each widget made belongs to the parent it is given.
 */
#include "platform/controls.h"

#include "platform/geometry.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

QFrame *plainLine(QWidget *parent, const char *name, int x1, int y, int x2)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // Only the length is converted; the thickness stays one pixel.
    line->setGeometry(twips(x1), twips(y), twips(x2 - x1), 1);
    return line;
}

QLabel *autoLabel(QWidget *parent, const char *name, const QString &text, int left, int top)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->move(twips(left), twips(top));
    // Comes after the text and its format are set, since the size is worked out from both.
    label->adjustSize();
    return label;
}

QLabel *wrappingLabel(QWidget *parent, const char *name, const QString &text, int left, int top,
                      int width, int height)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(twips(left, top, width, height));
    return label;
}

QPushButton *button(QWidget *parent, const char *name, const QString &caption, int left, int top,
                    int width, int height)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    // In a dialog, push buttons are auto-default unless told otherwise, and Enter could then press
    // one.
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setGeometry(twips(left, top, width, height));
    return b;
}

void makeFixedDialog(QWidget *window, int widthTwips, int heightTwips)
{
    // Replaces all earlier window flags, and Qt hides a window whose flags change, so call this
    // before showing it.
    window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window->setFixedSize(twips(widthTwips), twips(heightTwips));
}
