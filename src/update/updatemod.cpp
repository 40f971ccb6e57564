#include "update/updatemod.h"

#include "app/module1.h"
#include "desktop/desktop.h"
#include "engine/runtime.h"
#include "update/update.h"
#include "update/updatedownload.h"
#include "update/updateinfo.h"

#include <QCoreApplication>
#include <QPointer>

QString UpdateReply;
QString UpdateHeader;
QString UpdateProduct;
QString UpdateVersion;
QString UpdateURL;
QString UpdateInfoText;
QString UpdateFileName;

namespace {

QPointer<Update> g_update;
QPointer<UpdateInfo> g_updateInfo;
QPointer<UpdateDownload> g_updateDownload;

// The outcome of a check belongs to the dialog that made it.
QWidget *checkOwner()
{
    if (g_update)
        return g_update;
    return MainWindow().window;
}

void fileError(const QString &text, const QString &title)
{
    ShowMessage(checkOwner(), text + CrLf + SupportAddress(), MessageButtons::Ok, MessageIcon::None, title);
}

} // namespace

void ShowCorruptUpdateFile()
{
    fileError(QCoreApplication::translate(
                      "UpdateMod", "Update information file corrupt.  Please report this error to Brannoch at:"),
              QCoreApplication::translate("UpdateMod", "Corrupt Update File"));
}

void ParseUpdateInfo()
{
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
        fileError(QCoreApplication::translate(
                          "UpdateMod", "Update information file incorrect.  Please report this error to Brannoch at:"),
                  QCoreApplication::translate("UpdateMod", "Incorrect Update File"));
        return;
    }
    if (UpdateInfoText.isEmpty())
        UpdateInfoText = QCoreApplication::translate("UpdateMod", "No Information Transported.");
    if (UpdateVersion == ProgramVersion) {
        ShowMessage(checkOwner(), QCoreApplication::translate("UpdateMod", "This is the latest version of Vardelune."),
                    MessageButtons::Ok, MessageIcon::None,
                    QCoreApplication::translate("UpdateMod", "Version Check Done"));
        return;
    }
    UpdateInfo &info = UpdateInfoWindow();
    info.setLabelText(3, QCoreApplication::translate("UpdateMod", "This Version: ") + ProgramVersion);
    info.setLabelText(4, QCoreApplication::translate("UpdateMod", "Current Version: ") + UpdateVersion);
    info.setLabelText(5, QCoreApplication::translate("UpdateMod", "URL To Download From: ") + CrLf
                                 + QStringLiteral("     ") + UpdateURL);
    info.setLabelText(6, QCoreApplication::translate("UpdateMod", "Information: ") + CrLf + UpdateInfoText);
    ShowWindow(info);
}

Update &UpdateWindow()
{
    if (!g_update)
        g_update = new Update(MainWindow().window);
    return *g_update;
}

UpdateInfo &UpdateInfoWindow()
{
    if (!g_updateInfo)
        g_updateInfo = new UpdateInfo(MainWindow().window);
    return *g_updateInfo;
}

UpdateDownload &UpdateDownloadWindow()
{
    if (!g_updateDownload)
        g_updateDownload = new UpdateDownload(MainWindow().window);
    return *g_updateDownload;
}

void ShowWindow(QWidget &window)
{
    window.show();
    window.raise();
    window.activateWindow();
}
