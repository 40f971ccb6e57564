#include "update/updatedownload.h"

#include "app/module1.h"
#include "desktop/commondialog.h"
#include "desktop/controls.h"
#include "desktop/desktop.h"
#include "desktop/fonts.h"
#include "desktop/geometry.h"
#include "updateclient/inet.h"
#include "engine/system/replacefile.h"
#include "engine/system/runtime.h"
#include "update/update.h"
#include "update/updatemod.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>

#include <limits>

UpdateDownload::UpdateDownload(UpdateMod &updates, QWidget *owner) : QWidget(owner), m_updates(updates)
{
    setObjectName(QStringLiteral("UpdateDownload"));
    setWindowTitle(tr("Vardelune - Download Update"));
    makeFixedDialog(this, 5160, 2040);
    setFont(plainFont(8.25));

    Label1 = heavyLabel(this, "Label1", tr("Vardelune"), 240, 120, 24, true);
    Label2 = heavyLabel(this, "Label2", tr("Download Update"), 480, 720, 12, false);
    // Shows the bytes received while a download runs.
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("Progress"));
    m_progress->setGeometry(twips(240, 1050, 4600, 225));
    m_progress->setAlignment(Qt::AlignCenter);
    m_progress->setAccessibleName(tr("Download progress"));
    m_progress->hide();
    Command1 = button(this, "Command1", tr("Start Download"), 240, 1320, 2200, 495);
    Command2 = button(this, "Command2", tr("Close"), 2640, 1320, 2200, 495);
    setTabOrder(Command1, Command2);

    CMDialog1 = new CommonDialog(this);
    CMDialog1->setObjectName(QStringLiteral("CMDialog1"));
    Inet1 = new Inet(this);
    Inet1->setObjectName(QStringLiteral("Inet1"));

    connect(Command1, &QPushButton::clicked, this, &UpdateDownload::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &UpdateDownload::Command2_Click);
    connect(Inet1, &Inet::finished, this, &UpdateDownload::fetched);
    connect(Inet1, &Inet::failed, this, &UpdateDownload::downloadFailed);
    connect(Inet1, &Inet::progress, this, [this](qint64 received, qint64 total) {
        // In KiB, so that files beyond 2 GiB still fit the bar's range.
        const int got = int(qMin<qint64>(received / 1024, std::numeric_limits<int>::max()));
        if (total > 0) {
            // With 512000 of 1536000 bytes received, the range is 0 to 1500, the value 500 and the
            // text "500 of 1500 KiB".
            m_progress->setRange(0, int(qMin<qint64>(total / 1024, std::numeric_limits<int>::max())));
            m_progress->setFormat(tr("%1 of %2 KiB").arg(got).arg(total / 1024));
        } else {
            m_progress->setRange(0, 0); // size unknown: a busy bar
            m_progress->setFormat(tr("%1 KiB received").arg(got));
        }
        m_progress->setValue(got);
    });
}

UpdateDownload::~UpdateDownload()
{
    // The transfer writes into m_file, so it has to stop before the file is deleted.
    Inet1->cancel();
    delete m_file; // an unfinished download leaves no file behind
}

void UpdateDownload::setStallTimeout(int milliseconds)
{
    Inet1->setStallTimeout(milliseconds);
}

void UpdateDownload::Command1_Click()
{
    // Keeps the address this download started with, so that messages name it even if a later check
    // changes UpdateURL.
    m_url = m_updates.UpdateURL;
    // Cleared so that a failure before a file is chosen does not name the path of an earlier
    // download.
    m_path.clear();
    // Checked before the dialog, so that the user is not asked for a file that could never be
    // fetched.
    if (!Inet::isFetchable(m_url)) {
        downloadFailed(Inet::unfetchableReason(m_url));
        return;
    }
    CMDialog1->setFilter(tr("All Files (*.*)|*.*"));
    CMDialog1->setFileName(m_updates.UpdateFileName);
    CMDialog1->setDialogTitle(tr("Download File To..."));
    if (!CMDialog1->setAction(CommonDialog::SaveAs))
        return; // cancelled: nothing fetched, nothing written
    const QString path = CMDialog1->FileName();
    m_path = path;
    if (FileExists(path)) {
        const MessageAnswer answer = ShowMessage(
                this, tr("The file name you specified already exists.  Do you want to overwrite?"),
                MessageButtons::YesNo, MessageIcon::None, tr("File Already Exists"), MessageAnswer::Yes);
        // Declining ends the attempt with nothing opened; the next click asks for a path again.
        if (answer != MessageAnswer::Yes)
            return;
    }

    // From here on each outcome has to pass through endBusy, or the buttons stay disabled and the
    // wait pointer remains.
    Command1->setEnabled(false);
    Command2->setEnabled(false);
    Desktop::instance().setBusyPointer(this, true);
    m_progress->setRange(0, 0);
    m_progress->show();

    // The bytes go to a file beside the target, which takes its place only
    // once all of them are in: a failure leaves an existing file untouched.
    m_file = new QSaveFile(path);
    QString reason;
    // Done before the request, so that a target that cannot be written is reported without
    // fetching anything.
    if (!openReplacement(*m_file, &reason)) {
        downloadFailed(reason);
        return;
    }
    // A download that cannot even start is reported here; later failures come by the failed
    // signal.
    if (!Inet1->OpenURL(m_url, m_file))
        downloadFailed(Inet1->errorString());
}

void UpdateDownload::Command2_Click()
{
    hide();
}

void UpdateDownload::endBusy()
{
    m_progress->hide();
    Desktop::instance().setBusyPointer(this, false);
    Command1->setEnabled(true);
    Command2->setEnabled(true);
}

void UpdateDownload::fetched()
{
    // The member is cleared first, so that if the commit fails, downloadFailed finds no file to
    // cancel or delete again.
    QSaveFile *file = m_file;
    m_file = nullptr;
    QString reason;
    // Only this puts the new file in the target's place; until then the received bytes are not
    // under the chosen name.
    const bool written = commitReplacement(*file, &reason);
    delete file;
    if (!written) {
        downloadFailed(reason);
        return;
    }
    // Comes before the message, so that no wait pointer or progress bar is left behind it.
    endBusy();
    ShowMessage(this, tr("Vardelune update download has completed."), MessageButtons::Ok, MessageIcon::None,
                tr("Download Complete"));
    ShowWindow(m_updates.UpdateWindow());
    hide();
}

// Serves failures at every stage, including those before a file is opened, when m_file is null and
// m_path may be empty.
void UpdateDownload::downloadFailed(const QString &reason)
{
    if (m_file) {
        // Gives up the temporary file, so that the target stays as it was.
        m_file->cancelWriting();
        delete m_file;
        m_file = nullptr;
    }
    const QString path = m_path;
    // Does no harm when the window was never busy: it only restores the idle state.
    endBusy();
    ShowMessage(this,
                (path.isEmpty() ? tr("The update could not be downloaded from %1.").arg(m_url)
                                : tr("The update could not be downloaded from %1 to %2.").arg(m_url, path))
                        + CrLf + CrLf + reason,
                MessageButtons::Ok, MessageIcon::Error, tr("Download Failed"));
}
