#include "update/updatemod.h"

#include "app/module1.h"
#include "config/version.h"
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

const QString ProgramVersion = QStringLiteral(VARDELUNE_VERSION);

QString UpdateHost()
{
    return QStringLiteral(VARDELUNE_UPDATE_HOST);
}

int UpdatePort()
{
    return VARDELUNE_UPDATE_PORT;
}

QString SupportAddress()
{
    return QStringLiteral(VARDELUNE_SUPPORT_ADDRESS);
}

namespace {

QString withoutPrefix(const QString &line, qsizetype prefix)
{
    return line.size() > prefix ? line.mid(prefix) : QString();
}

// Takes the next line off rest; false when no CR LF ends it (the line is
// then the whole rest).
bool takeLine(QString &rest, QString &line)
{
    const qsizetype end = rest.indexOf(CrLf);
    if (end < 0) {
        line = rest;
        rest.clear();
        return false;
    }
    line = rest.left(end);
    rest = rest.mid(end + 2);
    return true;
}

QPointer<Update> g_update;
QPointer<UpdateInfo> g_updateInfo;
QPointer<UpdateDownload> g_updateDownload;

// The outcome of a check belongs to the dialog that made it.
QWidget *checkOwner()
{
    if (g_update)
        return g_update;
    return static_cast<QWidget *>(nullptr);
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
    QString rest = UpdateReply;
    QString line;
    // The first three lines must end in CR LF; without them the reply is no
    // update information file.
    bool complete = takeLine(rest, line);
    UpdateHeader = line;
    complete = takeLine(rest, line) && complete;
    UpdateProduct = withoutPrefix(line, 4);
    complete = takeLine(rest, line) && complete;
    UpdateVersion = withoutPrefix(line, 8);
    takeLine(rest, line);
    UpdateURL = withoutPrefix(line, 4);
    UpdateFileName = UpdateURL.mid(LastPosition(UpdateURL, QStringLiteral("/")));
    takeLine(rest, line);
    UpdateInfoText = withoutPrefix(line, 5);

    if (!complete || UpdateHeader != QLatin1String("UPDATE INFORMATION")) {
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

qsizetype LastPosition(const QString &text, const QString &find)
{
    qsizetype result = 1;
    if (find.isEmpty())
        return result;
    for (;;) {
        // Searching from position result + 1, counted from 1.
        const qsizetype found = text.indexOf(find, result);
        if (found < 0)
            return result;
        result = found + 1;
    }
}

Update &UpdateWindow()
{
    if (!g_update)
        g_update = new Update(static_cast<QWidget *>(nullptr));
    return *g_update;
}

UpdateInfo &UpdateInfoWindow()
{
    if (!g_updateInfo)
        g_updateInfo = new UpdateInfo(static_cast<QWidget *>(nullptr));
    return *g_updateInfo;
}

UpdateDownload &UpdateDownloadWindow()
{
    if (!g_updateDownload)
        g_updateDownload = new UpdateDownload(static_cast<QWidget *>(nullptr));
    return *g_updateDownload;
}

void ShowWindow(QWidget &window)
{
    window.show();
    window.raise();
    window.activateWindow();
}
