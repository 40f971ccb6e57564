/*
 * Shows the outcome of a check and offers to copy the address or go on to the download. The texts
 * are put in from outside through setLabelText, while the address is read from the shared
 * UpdateMod at the moment it is needed. The buttons only hide the window, so its labels keep their
 * text until they are set again.
 */
#include "update/updateinfo.h"

#include "desktop/controls.h"
#include "desktop/desktop.h"
#include "desktop/fonts.h"
#include "update/updatedownload.h"
#include "update/updatemod.h"

#include <QLabel>
#include <QPushButton>

UpdateInfo::UpdateInfo(UpdateMod &updates, QWidget *owner) : QWidget(owner), m_updates(updates)
{
    setObjectName(QStringLiteral("UpdateInfo"));
    setWindowTitle(tr("Vardelune - Update Information"));
    makeFixedDialog(this, 5370, 4605);
    setFont(plainFont(8.25));

    Label1 = heavyLabel(this, "Label1", tr("Vardelune"), 240, 240, 24, true);
    Label2 = heavyLabel(this, "Label2", tr("Update Information"), 480, 840, 12, false);
    Label3 = autoLabel(this, "Label3", tr("This Version:"), 240, 1440);
    Label4 = autoLabel(this, "Label4", tr("Current Version:"), 240, 1800);
    // What does not fit these two is not shown; they keep their size.
    Label5 = wrappingLabel(this, "Label5", tr("URL:"), 240, 2160, 4815, 435);
    Label6 = wrappingLabel(this, "Label6", tr("Information:"), 240, 2760, 4905, 915);
    Command2 = button(this, "Command2", tr("Copy URL To Clipboard"), 240, 3840, 1935, 495);
    Command3 = button(this, "Command3", tr("Download Update"), 2280, 3840, 1455, 495);
    Command1 = button(this, "Command1", tr("Close"), 3840, 3840, 1215, 495);
    // Tab goes from copy to close to download, which is not the order in which the buttons stand.
    setTabOrder(Command2, Command1);
    setTabOrder(Command1, Command3);

    connect(Command1, &QPushButton::clicked, this, &UpdateInfo::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &UpdateInfo::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &UpdateInfo::Command3_Click);
}

// Labels are chosen by number, 3 to 6; any other number is ignored, so the two headings cannot be
// changed this way.
void UpdateInfo::setLabelText(int label, const QString &text)
{
    QLabel *target = label == 3 ? Label3 : label == 4 ? Label4 : label == 5 ? Label5 : label == 6 ? Label6 : nullptr;
    if (!target)
        return;
    target->setText(text);
    // These two grow with their text, which would otherwise be cut off at the old width. The
    // wrapping labels keep their fixed areas.
    if (target == Label3 || target == Label4)
        target->adjustSize();
}

void UpdateInfo::Command1_Click()
{
    hide();
}

void UpdateInfo::Command2_Click()
{
    // Copies the bare address, not the label's text, which may be cut off or carry a caption.
    Desktop::instance().setClipboardText(m_updates.UpdateURL);
}

void UpdateInfo::Command3_Click()
{
    ShowWindow(m_updates.UpdateDownloadWindow());
    hide();
}
