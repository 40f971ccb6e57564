#pragma once

#include <QString>
#include <QtGlobal>

class Update;
class UpdateDownload;
class UpdateInfo;

// The texts of the last version check, program-wide.
extern QString UpdateReply;
extern QString UpdateHeader;
extern QString UpdateProduct;
extern QString UpdateVersion;
extern QString UpdateURL;
extern QString UpdateInfoText;
extern QString UpdateFileName;

// The program's own version, as the build gives it.
extern const QString ProgramVersion;

// Set when the program is built (VARDELUNE_UPDATE_HOST, VARDELUNE_UPDATE_PORT,
// VARDELUNE_SUPPORT_ADDRESS).
QString UpdateHost();
int UpdatePort();
QString SupportAddress();

inline const QByteArray UpdateRequest = QByteArrayLiteral("GET /brannoch/updates/vardelune.txt\r\n");
// A reply larger than this is no update information file.
inline constexpr qint64 MaxUpdateReply = 64 * 1024;

// Splits UpdateReply into the six texts and shows the outcome: one of three
// messages, or the update information dialog.
void ParseUpdateInfo();
void ShowCorruptUpdateFile();

// The 1-based position where the last occurrence of find begins, counting
// those that begin at position 2 or later; 1 when there is none.
qsizetype LastPosition(const QString &text, const QString &find);

// The update windows, each made on first use and then only shown and hidden.
Update &UpdateWindow();
UpdateInfo &UpdateInfoWindow();
UpdateDownload &UpdateDownloadWindow();
void ShowWindow(class QWidget &window);
