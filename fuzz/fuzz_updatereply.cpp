// The update server's reply, read as the update check reads it (the client
// decoder over its arrivals), and taken apart into its texts: each must be
// the line that a plain split at CR LF gives, less its prefix.
#include "fuzzsupport.h"

#include "engine/text/clienttextdecoder.h"
#include "updateclient/updateprotocol.h"

#include <QStringList>

namespace {

QString lineAfterPrefix(const QStringList &lines, qsizetype n, qsizetype prefix)
{
    return n < lines.size() ? lines[n].mid(prefix) : QString();
}

void checkLastPosition(const QString &text, const QString &find)
{
    const qsizetype position = LastPosition(text, find);
    FUZZ_CHECK(position >= 1);
    if (find.isEmpty()) {
        FUZZ_CHECK(position == 1);
        return;
    }
    if (position == 1) {
        // None begins after the first character.
        FUZZ_CHECK(text.indexOf(find, 1) < 0);
        return;
    }
    FUZZ_CHECK(position + find.size() - 1 <= text.size());
    FUZZ_CHECK(QStringView(text).mid(position - 1).startsWith(find));
    FUZZ_CHECK(text.indexOf(find, position) < 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Arrivals input = SplitInput(data, size);
    ClientTextDecoder decoder;
    QString reply;
    for (const QByteArray &piece : input.pieces)
        reply += decoder.decode(piece);
    reply += decoder.finish();

    const UpdateTexts texts = SplitUpdateReply(reply);
    const QStringList lines = reply.split(QStringLiteral("\r\n"));
    FUZZ_CHECK(texts.complete == (lines.size() >= 4));
    FUZZ_CHECK(texts.header == lines[0]);
    FUZZ_CHECK(texts.product == lineAfterPrefix(lines, 1, 4));
    FUZZ_CHECK(texts.version == lineAfterPrefix(lines, 2, 8));
    FUZZ_CHECK(texts.url == lineAfterPrefix(lines, 3, 4));
    FUZZ_CHECK(texts.infoText == lineAfterPrefix(lines, 4, 5));

    // The file name: what follows the URL's last slash, where one comes
    // after its first character; else the URL less its first character.
    const QString &url = texts.url;
    FUZZ_CHECK(!texts.fileName.contains(QLatin1Char('/')) || url.lastIndexOf(QLatin1Char('/')) < 1);
    FUZZ_CHECK(url.endsWith(texts.fileName));
    const qsizetype before = url.size() - texts.fileName.size() - 1;
    if (url.lastIndexOf(QLatin1Char('/')) >= 1)
        FUZZ_CHECK(url[before] == QLatin1Char('/'));
    else
        FUZZ_CHECK(texts.fileName == url.mid(1));

    checkLastPosition(url, QStringLiteral("/"));
    checkLastPosition(reply, QStringLiteral("\r\n"));
    // A needle from the input itself: its first arrival.
    if (!input.pieces.isEmpty())
        checkLastPosition(reply, ExpectedText(input.pieces.constFirst()));
    return 0;
}
