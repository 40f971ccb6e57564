/*
 * Maps each kind of watch event to a string literal, so the returned pointer stays valid for the
 * whole run and is never freed.
 */
#include "engine/watch/watchevent.h"

const char *eventName(WatchEvent::Kind kind)
{
    // Without a default case, compilers that warn about unhandled enumerators can point out a new
    // kind left unnamed here.
    switch (kind) {
    case WatchEvent::Kind::Request: return "request";
    case WatchEvent::Kind::Blocked: return "blocked";
    case WatchEvent::Kind::Refused: return "refused";
    case WatchEvent::Kind::Data: return "data";
    case WatchEvent::Kind::Closed: return "close";
    case WatchEvent::Kind::LockOn: return "lock_on";
    case WatchEvent::Kind::LockOff: return "lock_off";
    case WatchEvent::Kind::DataWatchOn: return "data_watch_on";
    case WatchEvent::Kind::DataWatchOff: return "data_watch_off";
    case WatchEvent::Kind::BeepOn: return "beep_on";
    case WatchEvent::Kind::BeepOff: return "beep_off";
    case WatchEvent::Kind::Note: return "note";
    case WatchEvent::Kind::Tls: return "tls";
    case WatchEvent::Kind::TlsFailed: return "tls_failed";
    case WatchEvent::Kind::Datagram: return "datagram";
    }
    // Reached only by a value matching no case, such as a cast integer; callers still get a
    // non-null name.
    return "note";
}
