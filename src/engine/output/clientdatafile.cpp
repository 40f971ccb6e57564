#include "engine/output/clientdatafile.h"

#include "engine/text/logstore.h"
#include "engine/system/replacefile.h"

#include <QSaveFile>

bool saveClientData(const LogStore &store, quint32 connection, const QString &path, QString *reason)
{
    QSaveFile file(path);
    // Written piece by piece from the store: a long upload is never copied.
    // A client's raw bytes are for the person watching alone, as the live
    // log is; a file replaced keeps its own owner and mode.
    return openReplacement(file, reason, NewFileAccess::OwnerOnly)
           && store.writeConnectionBytes(connection,
                                         [&](QByteArrayView piece) { return writeAll(file, piece, reason); })
           && commitReplacement(file, reason);
}
