#pragma once

#include "engine/watch/watchevent.h"

// One of the places a watch's events go beside its log: the live log file,
// standard output, or what a face adds (the tray's state). A watch session
// hands each output the events its needs name, built with what it asks of
// the data.
class WatchOutput
{
public:
    virtual ~WatchOutput() = default;

    // Asked once, when the output joins the session.
    virtual WatchNeeds needs() const = 0;
    // One event it needs; true when what it holds for this turn of the event
    // loop should go out now rather than at the turn's end.
    virtual bool take(const WatchEvent &event) = 0;
    // The end of a turn of the event loop: what was held for it goes out.
    virtual void flush() {}
};
