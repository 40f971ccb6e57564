/*
 * Lays out a small fixed window of labels, a dividing line and one button in the constructor, and
 * centres it on its screen the first time it is shown. The button only hides the window, so the
 * same object can be shown again and comes back where it was left.
 */
#include "dialogs/about.h"

#include "config/version.h"
#include "desktop/controls.h"
#include "desktop/fonts.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

About::About(QWidget *owner) : QWidget(owner)
{
    setObjectName(QStringLiteral("About"));
    setWindowTitle(tr("About Vardelune"));
    makeFixedDialog(this, 4230, 3420);
    setFont(plainFont(8.25));

    Label1 = heavyLabel(this, "Label1", tr("Vardelune"), 240, 240, 27.75, true);

    const QFont text = plainFont(9.75);
    Label5 = autoLabel(this, "Label5", tr("Version %1").arg(QStringLiteral(VARDELUNE_VERSION)), 480, 960);
    Label2 = autoLabel(this, "Label2", tr("Written for people who watch ports."), 480, 1200);
    Label4 = autoLabel(this, "Label4", tr("Built with C++ and Qt."), 480, 1440);
    // A label outside a layout does not change size when its font does, so each one is measured
    // again after it gets the larger face.
    for (QLabel *l : {Label5, Label2, Label4}) {
        l->setFont(text);
        l->adjustSize();
    }

    Line1 = plainLine(this, "Line1", 0, 1800, 4200);

    Label3 = wrappingLabel(this, "Label3",
                           tr("Vardelune is an Internet application that acts as a server and "
                              "watches a specified port for connection, transmission of data, "
                              "and the close of a connection."),
                           240, 1920, 3735, 615);
    fitTextInside(Label3);

    Command1 = button(this, "Command1", tr("Ok"), 240, 2640, 3735, 495);
    for (QLabel *l : {Label1, Label5, Label2, Label4, Label3})
        l->setFocusPolicy(Qt::NoFocus);

    connect(Command1, &QPushButton::clicked, this, &About::Command1_Click);
}

void About::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_placed)
        return;
    // Set before a screen is looked for, so the centring is tried at one show only, even if no
    // screen is found.
    m_placed = true;
    // First placed at the centre of the screen; later shows keep its place.
    if (QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        // For a window, move() places the corner of the frame and not of the area inside it, so
        // the rectangle that is centred has to include the frame.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void About::Command1_Click()
{
    hide();
}
