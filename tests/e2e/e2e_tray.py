#!/usr/bin/env python3
"""The real program beside a real tray under Xvfb (Debian's trayer, an XEmbed
system tray): its icon docks in the tray, shows a client's connection, gives
a notice beside the tray when the client connects, and a click on it brings
the window to the front. Closing the window still ends the program, with
Notify on Connect saved.

Usage: e2e_tray.py PATH-TO-vardelune
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay

import e2e_support as e2e

PROGRAM = os.path.abspath(sys.argv[1])
fail = e2e.fail
wait_until = e2e.wait_until




def main():
    if shutil.which("trayer") is None:
        fail("trayer is not installed (scripts/install-deps.sh test)")
    home = tempfile.mkdtemp(prefix="vardelune-tray-")
    try:
        # No session bus: Qt then docks in the XEmbed tray rather than
        # looking for a desktop's D-Bus one, and with no notification
        # service the notice is the tray's own balloon (e2e_notify has the
        # service).
        env = e2e.desktop_env(home, drop=("DESKTOP_SESSION", "DBUS_SESSION_BUS_ADDRESS", "KDE_FULL_SESSION"))
        env["DISPLAY"] = e2e.start_xvfb()
        x = xdisplay.Display(env["DISPLAY"])

        tray, panel = e2e.start_tray(env, x)

        port = e2e.free_port()
        program = subprocess.Popen([PROGRAM, "--notify", "--port", str(port), "--listen"], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        e2e.processes.append(program)
        desk = e2e.Desktop(env)
        wid = desk.window(r"^Vardelune - \[ %d\]$" % port)

        # Docked: a window of the program's inside the tray's panel.
        icon = e2e.docked_icon(panel)
        size = icon.get_geometry()
        if size.width < 8 or size.height < 8:
            fail("the icon is %dx%d" % (size.width, size.height))

        def picture():
            x.sync()
            return icon.get_image(0, 0, size.width, size.height, X.ZPixmap, 0xffffffff).data

        def notices():
            return e2e.balloons(x, wid)

        listening = wait_until("the listening icon drawn", lambda: picture().strip(b"\0") and picture())
        before = len(notices())

        # A client: a notice comes beside the tray, and once it has gone
        # (it may lie over the icon) the icon says a client is connected.
        client = socket.create_connection(("127.0.0.1", port), timeout=10)
        wait_until("a notice beside the tray", lambda: len(notices()) > before)
        wait_until("the notice to go", lambda: len(notices()) == before, timeout=30)
        wait_until("the icon showing the client", lambda: picture() != listening)
        client.close()
        e2e.poll(lambda: picture() == listening, timeout=10)
        if picture() != listening:
            fail("the icon does not come back to listening after the close")

        # A click on the icon brings the window to the front.
        desk.xdotool("windowfocus", "--sync", str(panel.id))
        e2e.poll(lambda: desk.xdotool("getwindowfocus") != wid, timeout=5)
        desk.xdotool("mousemove", "--window", str(icon.id), str(size.width // 2), str(size.height // 2))
        desk.xdotool("click", "1")
        wait_until("the window in front after a click on the icon",
                   lambda: desk.xdotool("getwindowfocus") == wid)

        # Closing the window ends the program, as without a tray.
        desk.close_box(wid)
        try:
            status = program.wait(timeout=15)
        except subprocess.TimeoutExpired:
            fail("closing the window did not end the program")
        if status != 0:
            fail("the program ended with %d: %s" % (status, program.stdout.read().decode(errors="replace")))
        conf = os.path.join(env["XDG_CONFIG_HOME"], "Vardelune", "Vardelune.conf")
        with open(conf, encoding="utf-8") as f:
            settings = f.read()
        if "[Notifications]" not in settings or "NotifyOnConnect=True" not in settings:
            fail("Notify on Connect was not saved: %r" % settings)
        print("PASS", flush=True)
    finally:
        e2e.stop_processes()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
