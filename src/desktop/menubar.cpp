/*
 * Gives a menu bar a flat look with narrow items, and switches its keyboard mode from code.
 * styleMenuBar() puts a proxy style on the bar that paints and measures the items itself where
 * needed and leaves the rest to the base style. toggleMenuBarKeys() does not depend on that style:
 * it plays a lone press and release of Alt to the bar's window.
 */
#include "desktop/menubar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

namespace {

class MenuBarStyle : public QProxyStyle
{
public:
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        if (element == CE_MenuBarEmptyArea) {
            painter->fillRect(option->rect, option->palette.window());
            return;
        }
        if (element == CE_MenuBarItem) {
            if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
                if (item->state & State_Selected) {
                    // The item the keyboard or the pointer is on looks as it
                    // does with its menu open.
                    QStyleOptionMenuItem shown = *item;
                    // Sunken is how a style is told that the item's menu is open. The option is
                    // const, so a copy carries the change.
                    shown.state |= State_Sunken;
                    painter->fillRect(shown.rect, shown.palette.window());
                    QProxyStyle::drawControl(element, &shown, painter, widget);
                } else {
                    // Only the caption: some styles draw a line under each
                    // item, which does not meet the next one.
                    painter->fillRect(item->rect, item->palette.window());
                    // Goes through proxy() so that a style wrapped around this one can still
                    // change how text is drawn.
                    proxy()->drawItemText(painter, item->rect,
                                          Qt::AlignCenter | Qt::TextHideMnemonic | Qt::TextSingleLine
                                                  | Qt::TextDontClip,
                                          item->palette, item->state & State_Enabled, item->text, QPalette::WindowText);
                }
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        if (type == CT_MenuBarItem) {
            // Five items share a window 428 pixels wide.
            const QSize text = QProxyStyle::sizeFromContents(type, option, size, widget);
            // The width comes from the bare contents, without the base style's own margins: a
            // caption 40 pixels wide gives an item of 50. The height stays the base style's.
            return QSize(size.width() + 2 * ItemPadding, text.height());
        }
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        // Items touch, so neighbouring captions are kept apart only by the padding on each side,
        // 10 pixels in all.
        if (metric == PM_MenuBarItemSpacing)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    static constexpr int ItemPadding = 5;
};

} // namespace

void styleMenuBar(QMenuBar *bar)
{
    auto *style = new MenuBarStyle;
    bar->setStyle(style);
    // setStyle() does not take ownership, so the bar is made the parent and the style goes when
    // the bar does.
    style->setParent(bar);
}

void toggleMenuBarKeys(QMenuBar *bar)
{
    // The bar watches its window for an Alt that comes and goes alone.
    QWidget *window = bar->window();
    // The order matters: the override makes the bar start waiting for Alt, and the release then
    // toggles the mode. A release alone would find the bar not waiting. sendEvent() delivers
    // before it returns, so both events can live on the stack.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::NoModifier);
    QApplication::sendEvent(window, &override);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QApplication::sendEvent(window, &release);
}
