#pragma once

#include <QString>

class LogStore;

// Writes the exact bytes of a connection's data that the log still holds (all
// of its data entries, in order) to `path`, with the rules of a saved log:
// the file is replaced whole or not at all, a folder, device, pipe or socket
// at the path is refused, and a failure gives its reason in words; a new
// file is readable by its owner alone. What
// someone needs to replay a request or look into an upload.
bool saveClientData(const LogStore &store, quint32 connection, const QString &path, QString *reason);
