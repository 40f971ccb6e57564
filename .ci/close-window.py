#!/usr/bin/env python3
"""Waits for the program's main window on the display of DISPLAY, then closes
it as a click on its close box would. Exits 1 when no window came."""

import subprocess
import sys
import time

from Xlib import X, display as xdisplay, protocol

TITLE = "^Vardelune - "
deadline = time.monotonic() + float(sys.argv[1] if len(sys.argv) > 1 else 600)
wid = None
while wid is None:
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE],
                           capture_output=True, text=True).stdout.split()
    if found:
        wid = int(found[0])
    elif time.monotonic() > deadline:
        print("close-window: no window named Vardelune came up", file=sys.stderr)
        sys.exit(1)
    else:
        time.sleep(0.5)
print("close-window: the window is up; closing it", file=sys.stderr)
x = xdisplay.Display()
window = x.create_resource_object("window", wid)
event = protocol.event.ClientMessage(window=window, client_type=x.intern_atom("WM_PROTOCOLS"),
                                     data=(32, [x.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
window.send_event(event, event_mask=X.NoEventMask)
x.flush()
