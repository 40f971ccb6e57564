// The command line's calls into the system on Linux, the BSDs and macOS.
#include "engine/system/startoptionssystem.h"

bool StartOptionsSystem::writeToConsole(FILE *stream, const QString &text)
{
    // A terminal takes the locale's bytes like a pipe or a file does.
    Q_UNUSED(stream);
    Q_UNUSED(text);
    return false;
}
