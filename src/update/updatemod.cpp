/*
 * Judges the reply of a version check and shows one outcome: a message for a corrupt file, for
 * another product or for the latest version, or else the information window filled with the
 * server's texts. UpdateReply must be set before ParseUpdateInfo, which overwrites the other
 * texts. The windows are made on first request and get a reference to this object, so they share
 * those texts.
 */
#include "update/updatemod.h"

#include "desktop/desktop.h"
#include "engine/system/runtime.h"
#include "update/update.h"
#include "update/updatedownload.h"
#include "update/updateinfo.h"

#include <QWidget>

UpdateMod::UpdateMod(QWidget *owner) : QObject(owner), m_owner(owner)
{
    setObjectName(QStringLiteral("UpdateMod"));
}

UpdateMod::~UpdateMod()
{
    // An owner window that goes first takes these with it; the QPointers are then null, and
    // deleting null does nothing.
    delete m_updateDownload;
    delete m_updateInfo;
    delete m_update;
}

// The outcome of a check belongs to the dialog that made it.
QWidget *UpdateMod::checkOwner() const
{
    if (m_update)
        return m_update;
    return m_owner;
}

void UpdateMod::fileError(const QString &text, const QString &title)
{
    ShowMessage(checkOwner(), text + CrLf + SupportAddress(), MessageButtons::Ok, MessageIcon::None, title);
}

void UpdateMod::ShowCorruptUpdateFile()
{
    fileError(tr("Update information file corrupt.  Please report this error to Brannoch at:"),
              tr("Corrupt Update File"));
}

void UpdateMod::ParseUpdateInfo()
{
    // The texts are stored before they are judged, so a rejected reply also replaces those of the
    // previous check.
    const UpdateTexts texts = SplitUpdateReply(UpdateReply);
    UpdateHeader = texts.header;
    UpdateProduct = texts.product;
    UpdateVersion = texts.version;
    UpdateURL = texts.url;
    UpdateFileName = texts.fileName;
    UpdateInfoText = texts.infoText;

    if (!texts.complete || UpdateHeader != QLatin1String("UPDATE INFORMATION")) {
        ShowCorruptUpdateFile();
        return;
    }
    if (UpdateProduct != QLatin1String("Vardelune")) {
        fileError(tr("Update information file incorrect.  Please report this error to Brannoch at:"),
                  tr("Incorrect Update File"));
        return;
    }
    // Filled in ahead of the version test, so the stored text is never empty once the product
    // matches.
    if (UpdateInfoText.isEmpty())
        UpdateInfoText = tr("No Information Transported.");
    // Versions are compared as text: "1.2" and "1.2.0" would count as different and open the
    // information window.
    if (UpdateVersion == ProgramVersion) {
        ShowMessage(checkOwner(), tr("This is the latest version of Vardelune."), MessageButtons::Ok, MessageIcon::None,
                    tr("Version Check Done"));
        return;
    }
    UpdateInfo &info = UpdateInfoWindow();
    info.setLabelText(3, tr("This Version: ") + ProgramVersion);
    info.setLabelText(4, tr("Current Version: ") + UpdateVersion);
    info.setLabelText(5, tr("URL To Download From: ") + CrLf + QStringLiteral("     ") + UpdateURL);
    info.setLabelText(6, tr("Information: ") + CrLf + UpdateInfoText);
    ShowWindow(info);
}

Update &UpdateMod::UpdateWindow()
{
    if (!m_update)
        m_update = new Update(*this, m_owner);
    return *m_update;
}

UpdateInfo &UpdateMod::UpdateInfoWindow()
{
    if (!m_updateInfo)
        m_updateInfo = new UpdateInfo(*this, m_owner);
    return *m_updateInfo;
}

UpdateDownload &UpdateMod::UpdateDownloadWindow()
{
    if (!m_updateDownload)
        m_updateDownload = new UpdateDownload(*this, m_owner);
    return *m_updateDownload;
}

void ShowWindow(QWidget &window)
{
    window.show();
    window.raise();
    window.activateWindow();
}
