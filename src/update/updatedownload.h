#pragma once

#include <QWidget>

class CommonDialog;
class Inet;
class QLabel;
class QProgressBar;
class QPushButton;
class QSaveFile;
class UpdateMod;

// Asks where to save the update, then fetches it into that file.
class UpdateDownload : public QWidget
{
    Q_OBJECT

public:
    // Fetches what updates' last check names.
    UpdateDownload(UpdateMod &updates, QWidget *owner);
    ~UpdateDownload() override;

    // How long a download may move no data (Inet::StallTimeout unless a test
    // sets it); applies to the next download.
    void setStallTimeout(int milliseconds);

private:
    void Command1_Click();
    void Command2_Click();
    void fetched();
    void downloadFailed(const QString &reason);
    void endBusy();

    UpdateMod &m_updates;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QPushButton *Command1 = nullptr;
    QPushButton *Command2 = nullptr;
    QProgressBar *m_progress = nullptr;
    CommonDialog *CMDialog1 = nullptr;
    Inet *Inet1 = nullptr;
    QSaveFile *m_file = nullptr;
    QString m_url;
    QString m_path;
};
