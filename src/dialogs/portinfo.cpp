/*
 * Fills a fixed window with a heading, one row of text per entry of a table of ports, a dividing
 * line and a button that hides the window. The rows are made in a loop, so the table's order is
 * the order on screen.
 */
#include "dialogs/portinfo.h"

#include "desktop/controls.h"
#include "desktop/fonts.h"

#include <QLabel>
#include <QPushButton>

PortInfo::PortInfo(QWidget *owner) : QWidget(owner)
{
    setObjectName(QStringLiteral("PortInfo"));
    setWindowTitle(tr("Vardelune - Port Information"));
    makeFixedDialog(this, 4215, 4200);
    setFont(plainFont(8.25));

    Label1 = heavyLabel(this, "Label1", tr("Port Information"), 120, 120, 20.25, true);

    // Only marked for translation here; tr(line) looks each text up when the window is built, so
    // the context given must stay the class name.
    static const char *const Lines[] = {
            QT_TRANSLATE_NOOP("PortInfo", "Port 7 - Echo Protocol"),
            QT_TRANSLATE_NOOP("PortInfo", "Port 17 - Quote of the Day Protocol"),
            QT_TRANSLATE_NOOP("PortInfo", "Port 21 - File Transfer Protocol (FTP)"),
            QT_TRANSLATE_NOOP("PortInfo", "Port 23 - Telnet Protocol"),
            QT_TRANSLATE_NOOP("PortInfo", "Port 25 - Send Mail Transport Protocol (SMTP)"),
            QT_TRANSLATE_NOOP("PortInfo", "Port 70 - Gopher Protocol"),
            QT_TRANSLATE_NOOP("PortInfo", "Port 79 - Finger Protocol"),
            QT_TRANSLATE_NOOP("PortInfo", "Port 80 - HyperText Transport Protocol (HTTP)"),
            QT_TRANSLATE_NOOP("PortInfo", "Port 110 - Post Office Protocol (POP)"),
            QT_TRANSLATE_NOOP("PortInfo", "Port 139 - Windows Bug Port"),
    };
    int top = 720;
    // Label1 is the heading, so the rows take the names from Label2 on, and the ten entries end at
    // Label11.
    int number = 2;
    for (const char *line : Lines) {
        const QByteArray name = "Label" + QByteArray::number(number++);
        autoLabel(this, name.constData(), tr(line), 360, top);
        // The ten rows start at 720 and the last at 2880. An eleventh would start at 3120, only
        // 120 above the line at 3240, so a longer table means moving the line and button down.
        top += 240;
    }

    Line1 = plainLine(this, "Line1", 0, 3240, 4200);
    Command1 = button(this, "Command1", tr("Ok"), 120, 3480, 3975, 495);

    connect(Command1, &QPushButton::clicked, this, &PortInfo::Command1_Click);
}

void PortInfo::Command1_Click()
{
    hide();
}
