#include "desktop/fonts.h"

#include "desktop/controls.h"

#include <QColor>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QStringList>

#include <algorithm>
#include <cmath>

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

namespace {

double luminance(const QColor &c)
{
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// Keeps a title's red readable whatever palette the desktop switches to.
class TitleRedKeeper : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange)
            applyTitleRed(static_cast<QLabel *>(watched));
        return false;
    }
    static void applyTitleRed(QLabel *label)
    {
        const QColor red = readableTitleRed(label->palette().color(QPalette::Window));
        if (label->palette().color(QPalette::WindowText) == red)
            return;
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, red);
        label->setPalette(palette);
    }
};

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableTitleRed(const QColor &background)
{
    // The design's red where it is readable (any light background); on a
    // dark one, a lighter red, and on a middling one a darker, until the
    // text stands out at 4.5:1, what is asked of ordinary text.
    constexpr double Wanted = 4.5;
    QColor red(192, 0, 0);
    if (contrastRatio(red, background) >= Wanted)
        return red;
    if (luminance(background) < 0.18) {
        for (int step = 0; step <= 64; ++step) {
            const int r = std::min(255, 192 + step * 4);
            const int gb = std::max(0, (192 + step * 4 - 255)) * 2;
            red = QColor(r, std::min(gb, 230), std::min(gb, 230));
            if (contrastRatio(red, background) >= Wanted)
                return red;
        }
        return QColor(255, 230, 230);
    }
    for (int r = 191; r > 0; --r) {
        red = QColor(r, 0, 0);
        if (contrastRatio(red, background) >= Wanted)
            return red;
    }
    return QColor(Qt::black);
}

void paintTitleRed(QLabel *label)
{
    TitleRedKeeper::applyTitleRed(label);
    label->installEventFilter(new TitleRedKeeper(label));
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
