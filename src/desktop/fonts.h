#pragma once

#include <QFont>
#include <QString>

// The heavy display face of the titles, or the heaviest sans the system has.
QFont heavyFont(qreal pointSize);
// The plain dialog face, or a plain sans the system has.
QFont plainFont(qreal pointSize);

class QColor;
class QLabel;
class QWidget;
// A title label in red 192/0/0, or in the red nearest it that keeps 4.5:1
// against the window's background (a dark palette), now and after the
// palette changes.
void paintTitleRed(QLabel *label);
// The contrast of two colours as screen-reading guidelines measure it, 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);
QColor readableTitleRed(const QColor &background);

// Makes the font of a fixed-size, wrapping label smaller until its whole text
// fits, where the system's face is wider than the one it was laid out for.
void fitTextInside(QLabel *label);

// A title label in the heavy face, sized to its text; red 192/0/0 if asked.
QLabel *heavyLabel(QWidget *parent, const char *name, const QString &text, int left, int top, qreal pointSize,
                   bool red);
