#!/usr/bin/env python3
"""Uses the built program in a real window under Xvfb, as a person would, with
keys and the clipboard only: types a port, listens, a real client connects,
sends data and closes; copies and saves the log and checks both to the byte;
closes the window by its close box and finds the port again at the next start.

Usage: e2e_window.py PATH-TO-vardelune
"""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

from e2e_support import Desktop, DATE, TIME, check_times, desktop_env, fail, free_port, start_program, start_xvfb, \
    stop_processes, wait_until


def main():
    home = tempfile.mkdtemp(prefix="vardelune-e2e-")
    try:
        env = desktop_env(home, drop=("DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"))
        env["DISPLAY"] = start_xvfb()
        desk = Desktop(env)
        port = free_port()
        started = time.localtime()

        # First start: a first run shows port 0; type ours and listen.
        program = start_program(env)
        wid = desk.window(r"^Vardelune - \[inactive\]$")
        desk.focus(wid)
        desk.keys("ctrl+a")
        desk.type(str(port))
        desk.keys("Tab", "Tab", "space")
        wait_until("the listening caption", lambda: desk.title(wid) == "Vardelune - [ %d]" % port)

        # The log as Ctrl+C copies it, once it holds `what`.
        def copied_with(what):
            def copied():
                desk.keys("ctrl+c")
                text = desk.clipboard()
                return text if what in text else None
            return wait_until(what.decode() + " in the copied log", copied)

        desk.keys("ctrl+w")  # Watch Client Data
        copied_with(b"Watch Client Data Enabled")
        with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
            copied_with(b"Connection Request On Port: ")
            client.sendall(b"hello from e2e")
            copied_with(b"Data From Client: hello from e2e")
        log = copied_with(b"Connection Closed At: ")
        finished = time.localtime()

        expected = re.compile(
            rb"Watch Client Data Enabled\r\n\r\n"
            rb"Connection Request On Port:  " + str(port).encode() + rb" From: 127\.0\.0\.1 At: " + TIME + rb"\r\n"
            rb"Data From Client: hello from e2e\r\n"
            rb"Connection Closed At: " + TIME + rb"\r\n\r\n\Z")
        match = expected.match(log)
        if not match:
            fail("the copied log is %r" % log)
        check_times([match.groups()[0:3], match.groups()[3:6]], started, finished)

        # The log's own menu: a right click opens it, and its Copy takes the
        # selection and nothing else.
        height = int(re.search(r"Geometry: \d+x(\d+)", desk.xdotool("getwindowgeometry", wid)).group(1))
        log_top = height - 304 + 64  # the client area is 304 high, the log 64 down
        desk.xdotool("mousemove", "--window", wid, "60", str(log_top + 10))
        desk.xdotool("click", "1")
        desk.keys("ctrl+Home", "shift+End")
        # Selected is in the primary selection, as a middle click pastes it.
        wait_until("the primary selection", lambda: desk.clipboard("primary") == b"Watch Client Data Enabled")
        before = desk.popups()
        desk.xdotool("click", "3")
        wait_until("the log's menu", lambda: len(desk.popups() - before) > 0)
        desk.keys("Down", "Return")
        wait_until("the selection copied", lambda: desk.clipboard() == b"Watch Client Data Enabled")
        # Ctrl+C is still the whole log.
        copied_with(b"Connection Closed At: ")

        # Save it through the real Save As dialog.
        saved = os.path.join(home, "watch.log")
        desk.keys("ctrl+s")
        dialog = desk.window(r"^Save As$")
        desk.focus(dialog)
        desk.keys("ctrl+a")
        desk.type(saved)
        desk.keys("Return")
        box = desk.window(r"^Log Saved$")
        desk.focus(box)
        desk.keys("Return")
        with open(saved, "rb") as f:
            content = f.read()
        heading = re.compile(rb"Log Saved From Vardelune\r\nLog Saved On: " + DATE + rb" At: " + TIME + rb"\r\n"
                             + b"-" * 50 + rb"\r\n")
        head = heading.match(content)
        if not head:
            fail("the saved file begins %r" % content[:120])
        today = time.strftime("%m-%d-%Y", finished).encode()
        if b"-".join(head.groups()[0:3]) != today and b"-".join(head.groups()[0:3]) != time.strftime("%m-%d-%Y", started).encode():
            fail("the saved date is %r" % b"-".join(head.groups()[0:3]))
        if content[head.end():] != log + b"\r\n\r\n":
            fail("the saved log is %r" % content[head.end():])

        # Close the window by its close box: the settings are stored.
        desk.focus(wid)
        desk.close_box(wid)
        try:
            program.wait(timeout=15)
        except subprocess.TimeoutExpired:
            fail("the program did not end when its window was closed")
        with open(os.path.join(env["XDG_CONFIG_HOME"], "Vardelune", "Vardelune.conf"), "rb") as f:
            settings = f.read()
        for line in (b"[Startup]", b"OnBeep=False", b"LockPort=False", b"Port=%d" % port, b"ShowClientData=True"):
            if line not in settings.splitlines():
                fail("the settings lack %r: %r" % (line, settings))

        # Next start: the port is back in the field; Listen uses it.
        program = start_program(env)
        wid = desk.window(r"^Vardelune - \[inactive\]$")
        desk.focus(wid)
        desk.keys("Tab", "Tab", "space")
        wait_until("listening on the stored port", lambda: desk.title(wid) == "Vardelune - [ %d]" % port)
        desk.close_box(wid)
        program.wait(timeout=15)
        print("1 passed, 0 failed", flush=True)
    finally:
        stop_processes()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
