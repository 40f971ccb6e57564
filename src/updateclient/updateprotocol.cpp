#include "updateclient/updateprotocol.h"

#include "config/version.h"
#include "engine/system/runtime.h"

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

} // namespace

UpdateTexts SplitUpdateReply(const QString &reply)
{
    UpdateTexts texts;
    QString rest = reply;
    QString line;
    texts.complete = takeLine(rest, line);
    texts.header = line;
    texts.complete = takeLine(rest, line) && texts.complete;
    texts.product = withoutPrefix(line, 4);
    texts.complete = takeLine(rest, line) && texts.complete;
    texts.version = withoutPrefix(line, 8);
    takeLine(rest, line);
    texts.url = withoutPrefix(line, 4);
    texts.fileName = texts.url.mid(LastPosition(texts.url, QStringLiteral("/")));
    takeLine(rest, line);
    texts.infoText = withoutPrefix(line, 5);
    return texts;
}

qsizetype LastPosition(const QString &text, const QString &find)
{
    // An empty find would match at the very end; it counts as none.
    if (find.isEmpty())
        return 1;
    // Not found (-1) and found only at the first character (0) both give 1.
    // The search starts at the last character (-1), not at the end: from the
    // end, Qt 6.4 compares a one-character find with the string's terminating
    // NUL, and a find of NUL would then begin past the text.
    return qMax<qsizetype>(text.lastIndexOf(find, -1), 0) + 1;
}
