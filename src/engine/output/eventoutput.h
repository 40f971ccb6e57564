#pragma once

#include "engine/system/startoptions.h"

#include <QByteArray>
#include <QByteArrayView>

struct WatchEvent;

// The rules for the watch's output streams (standard output, the live log
// file) that hold wherever they go to a terminal.

// An entry as a terminal may show it: every control character but tab and
// the line ends written as \xHH, so that what a client sent cannot act on
// the terminal (clear it, set its title, fill the clipboard). A CR counts as
// a line end only directly before its LF within the entry: one of its own
// would take the terminal back over the line and let what follows hide what
// came before it. A CR whose LF comes only with the next arrival is such a
// one too, since that LF starts an entry of its own, so no CR is held back
// waiting and none gets through alone. A file or a pipe gets the entry as it
// is, never through this.
void appendTerminalText(QByteArray &out, QByteArrayView entry);

// The event in the given form, as a terminal may show it: the entry through
// appendTerminalText, or its JSON line with DEL and C1 escaped too.
void appendTerminalOutput(QByteArray &out, const WatchEvent &event, StartOptions::Format format);
