#include "dialogs/portinfo.h"

#include "platform/controls.h"
#include "platform/fonts.h"

#include <QLabel>
#include <QPushButton>

PortInfo::PortInfo(QWidget *owner) : QWidget(owner)
{
    setObjectName(QStringLiteral("PortInfo"));
    setWindowTitle(QStringLiteral("Vardelune - Port Information"));
    makeFixedDialog(this, 4215, 4200);
    setFont(plainFont(8.25));

    Label1 = heavyLabel(this, "Label1", QStringLiteral("Port Information"), 120, 120, 20.25, true);

    static const char *const Lines[] = {
        "Port 7 - Echo Protocol",
        "Port 17 - Quote of the Day Protocol",
        "Port 21 - File Transfer Protocol (FTP)",
        "Port 23 - Telnet Protocol",
        "Port 25 - Send Mail Transport Protocol (SMTP)",
        "Port 70 - Gopher Protocol",
        "Port 79 - Finger Protocol",
        "Port 80 - HyperText Transport Protocol (HTTP)",
        "Port 110 - Post Office Protocol (POP)",
        "Port 139 - Windows Bug Port",
    };
    int top = 720;
    int number = 2;
    for (const char *line : Lines) {
        const QByteArray name = "Label" + QByteArray::number(number++);
        autoLabel(this, name.constData(), QLatin1String(line), 360, top);
        top += 240;
    }

    Line1 = plainLine(this, "Line1", 0, 3240, 4200);
    Command1 = button(this, "Command1", QStringLiteral("Ok"), 120, 3480, 3975, 495);

    connect(Command1, &QPushButton::clicked, this, &PortInfo::Command1_Click);
}

void PortInfo::Command1_Click()
{
    hide();
}
