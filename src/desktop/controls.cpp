/*
 * Builds the controls of the fixed layouts, converting twips to pixels, and gives three widget
 * classes their own key handling or painting. WrappingLabel rests on one step, layOut, which
 * breaks the text into lines and counts those that fit; painting, shownLines and isCut run it
 * afresh, so they agree on the current text, font and size. plainLine and makeFixedDialog also
 * install a factory that picks the role screen readers are told.
 */
#include "desktop/controls.h"

#include "desktop/geometry.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>
#include <QWidget>

void CommandButton::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, so that bit is masked out before asking for no
    // modifiers.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Held down, the key presses the button once, as Space does.
        if (!event->isAutoRepeat())
            click();
        // A repeat is accepted too, so that it does not travel on to the parent widget.
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void PlainLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(foregroundRole()));
}

struct WrappingLabel::Layout
{
    QTextLayout text;
    int shown = 0;
    int total = 0;
};

void WrappingLabel::layOut(Layout &layout) const
{
    // A CR LF or a lone LF ends a line; a lone CR shows as nothing.
    QString shown = text();
    // The pair goes first: replacing LF alone would leave its CR behind as a blank at the line's
    // end.
    shown.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    shown.replace(QLatin1Char('\r'), QLatin1Char(' '));
    layout.text.setText(shown);
    layout.text.setFont(font());
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.text.setTextOption(option);

    const QRect area = contentsRect();
    const qreal leading = qMax<qreal>(0, QFontMetricsF(font()).leading());
    qreal y = 0;
    layout.text.beginLayout();
    for (;;) {
        QTextLine line = layout.text.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(area.width());
        line.setPosition(QPointF(0, y));
        y += line.height() + leading;
        ++layout.total;
        if (layout.shown + 1 == layout.total && line.y() + line.height() <= area.height() + 0.01)
            ++layout.shown;
    }
    layout.text.endLayout();
}

int WrappingLabel::shownLines() const
{
    Layout layout;
    layOut(layout);
    return layout.shown;
}

bool WrappingLabel::isCut() const
{
    Layout layout;
    layOut(layout);
    return layout.shown < layout.total;
}

void WrappingLabel::paintEvent(QPaintEvent *)
{
    Layout layout;
    layOut(layout);
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QPointF origin = contentsRect().topLeft();
    for (int i = 0; i < layout.shown; ++i)
        layout.text.lineAt(i).draw(&painter, origin);
}

bool WrappingLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (isCut()) {
            // The text is the server's or the person's: shown as it stands,
            // never read as markup.
            QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(text(), Qt::WhiteSpaceNormal), this);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        // True in both cases, so that QLabel does not handle the event as well.
        return true;
    }
    return QLabel::event(event);
}

namespace {

const char FixedDialogProperty[] = "vardeluneFixedDialog";

// A window of ours that is a dialog without being a QDialog is told to
// screen readers as a dialog; a plain line as a separator, which they pass
// over, not as a frame.
QAccessibleInterface *controlAccessible(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    // The property is tested before the class name, since such a window can be of any widget
    // class. A nullptr from here leaves the object to the other factories.
    if (object->property(FixedDialogProperty).toBool())
        return new QAccessibleWidget(widget, QAccessible::Dialog);
    if (className == QLatin1String("PlainLine"))
        return new QAccessibleWidget(widget, QAccessible::Separator);
    return nullptr;
}

void installAccessibleFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(controlAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

QFrame *plainLine(QWidget *parent, const char *name, int x1, int y, int x2)
{
    installAccessibleFactory();
    auto *line = new PlainLine(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // The height is in pixels already; twips(1) would round to (1 + 7) / 15 = 0.
    line->setGeometry(twips(x1), twips(y), twips(x2 - x1), 1);
    return line;
}

QLabel *autoLabel(QWidget *parent, const char *name, const QString &text, int left, int top)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->move(twips(left), twips(top));
    // The size comes from the font set at this moment; a caller that changes the font has to call
    // adjustSize again, as heavyLabel does.
    label->adjustSize();
    return label;
}

WrappingLabel *wrappingLabel(QWidget *parent, const char *name, const QString &text, int left, int top, int width,
                             int height)
{
    auto *label = new WrappingLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(twips(left, top, width, height));
    return label;
}

QPushButton *button(QWidget *parent, const char *name, const QString &caption, int left, int top, int width, int height)
{
    auto *b = new CommandButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    // Inside a QDialog a push button starts out as auto-default, so this is turned off explicitly.
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setGeometry(twips(left, top, width, height));
    return b;
}

void makeFixedDialog(QWidget *window, int widthTwips, int heightTwips)
{
    installAccessibleFactory();
    window->setProperty(FixedDialogProperty, true);
    // CustomizeWindowHint drops the default title-bar buttons and leaves the title. Changing the
    // flags hides a window that is showing, so this belongs before show().
    window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window->setFixedSize(twips(widthTwips), twips(heightTwips));
}
