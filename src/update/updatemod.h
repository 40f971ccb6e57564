#pragma once

#include "updateclient/updateprotocol.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;
class Update;
class UpdateDownload;
class UpdateInfo;

// The version check of one main window: the texts of its last check and the
// three update windows, which its owner window holds.
class UpdateMod : public QObject
{
    Q_OBJECT

public:
    explicit UpdateMod(QWidget *owner);
    // The windows read and write the texts here, so they end first.
    ~UpdateMod() override;

    // The texts of the last version check.
    QString UpdateReply;
    QString UpdateHeader;
    QString UpdateProduct;
    QString UpdateVersion;
    QString UpdateURL;
    QString UpdateInfoText;
    QString UpdateFileName;

    // Splits UpdateReply into the six texts and shows the outcome: one of three
    // messages, or the update information dialog.
    void ParseUpdateInfo();
    void ShowCorruptUpdateFile();

    // The update windows, each made on first use and then only shown and hidden.
    Update &UpdateWindow();
    UpdateInfo &UpdateInfoWindow();
    UpdateDownload &UpdateDownloadWindow();

private:
    QWidget *checkOwner() const;
    void fileError(const QString &text, const QString &title);

    QWidget *m_owner;
    QPointer<Update> m_update;
    QPointer<UpdateInfo> m_updateInfo;
    QPointer<UpdateDownload> m_updateDownload;
};

void ShowWindow(QWidget &window);
