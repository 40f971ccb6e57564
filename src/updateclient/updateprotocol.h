#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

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

// The texts of an update information file, line by line, each without its
// prefix; judging them is up to whoever shows the outcome.
struct UpdateTexts
{
    QString header;
    QString product;
    QString version;
    QString url;
    QString infoText;
    // What follows the last slash of the URL after its first character.
    QString fileName;
    // False when one of the first three lines has no CR LF after it: then
    // the reply is no update information file, whatever its texts say.
    bool complete = false;
};

UpdateTexts SplitUpdateReply(const QString &reply);

// The 1-based position where the last occurrence of find begins, counting
// those that begin at position 2 or later; 1 when there is none.
qsizetype LastPosition(const QString &text, const QString &find);
