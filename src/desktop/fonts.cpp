#include "desktop/fonts.h"

#include "desktop/controls.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QStringList>

QFont heavyFont(qreal pointSize)
{
    QFont font;
    // Where the black face is missing, a bold one of Arial's widths keeps the
    // titles inside their windows.
    font.setFamilies({QStringLiteral("Arial MT Black"), QStringLiteral("Arial Black"), QStringLiteral("Arial"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Black);
    return font;
}

QFont plainFont(qreal pointSize)
{
    QFont font;
    // The layouts were drawn for a narrow sans of Arial's widths; prefer the
    // faces that have them.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
                      QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Helvetica"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Normal);
    return font;
}

void paintTitleRed(QLabel *label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(192, 0, 0));
    label->setPalette(palette);
}

void fitTextInside(QLabel *label)
{
    QFont font = label->font();
    while (label->heightForWidth(label->width()) > label->height() && font.pointSizeF() > 6.0) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
        label->setFont(font);
    }
}

QLabel *heavyLabel(QWidget *parent, const char *name, const QString &text, int left, int top, qreal pointSize, bool red)
{
    QLabel *label = autoLabel(parent, name, text, left, top);
    label->setFont(heavyFont(pointSize));
    if (red)
        paintTitleRed(label);
    label->adjustSize();
    return label;
}
