#pragma once

#include <QtGlobal>

// The record of the watch. Truth values are TruthTrue (-1) or TruthFalse (0).
struct WatchStateRecord
{
    qint16 LockPort = 0;
    qint16 OnBeep = 0;
    qint16 Port = 0;
    qint16 ShowClientData = 0;
    qint16 Listening = 0;
};
