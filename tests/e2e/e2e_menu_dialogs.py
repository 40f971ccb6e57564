#!/usr/bin/env python3
"""The log's menu items that open a dialog, chosen in the real window under
Xvfb while the program runs under valgrind's memcheck: Save Client Data As…
and Save Log To File…, and the window's own Save Log To File from its menu
bar, each open the real Save As dialog, Escape closes it and the keys go on
(find, type, close the bar, move about). Valgrind sees inside
Qt, where the sanitizers do not: any invalid read or write, or an end by a
signal, fails the test.

Usage: e2e_menu_dialogs.py PATH-TO-vardelune
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402  (the shared Xvfb, port and process helpers)

PROGRAM = e2e.PROGRAM

# Everything under valgrind takes tens of times longer than it does natively:
# each wait is long, and ends as soon as what it waits for is there.
SLOW = 120.0

# What memcheck says of a bad access; any one of them fails the run.
BAD_ACCESS = re.compile(r"Invalid (read|write|free)|Mismatched free|Process terminating with default action")


def main():
    if not shutil.which("valgrind"):
        e2e.fail("valgrind is not installed (scripts/install-deps.sh test)")
    home = tempfile.mkdtemp(prefix="vardelune-e2e-menu-")
    client = None
    try:
        env = e2e.desktop_env(home, drop=("DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
                                          "QT_SCALE_FACTOR", "LANGUAGE", "LC_ALL", "LC_MESSAGES"),
                              LANG="C.UTF-8",
                              # No accessibility bridge and no session bus to wait for.
                              QT_ACCESSIBILITY="0", DBUS_SESSION_BUS_ADDRESS="disabled:")
        env["DISPLAY"] = e2e.start_xvfb()
        desk = e2e.Desktop(env)
        port = e2e.free_port()

        report = os.path.join(home, "memcheck.txt")
        command = ["valgrind", "--tool=memcheck", "--error-exitcode=97", "--leak-check=no",
                   # What is looked for is memory used after it was freed or
                   # outside what was allocated. Values never set are left
                   # out: the only ones seen are in libxcb's padding and in
                   # code made at run time, outside Qt and the program.
                   "--undef-value-errors=no", "--num-callers=40", "--log-file=" + report]
        command += [PROGRAM, "--port", str(port), "--listen", "--watch-data"]
        program = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        e2e.processes.append(program)

        def memcheck_report():
            try:
                with open(report, encoding="utf-8", errors="replace") as f:
                    return f.read()
            except OSError:
                return ""

        def alive():
            if program.poll() is not None:
                print(memcheck_report(), flush=True)
                e2e.fail("the program ended (%s) in the middle of the run" % describe(program.returncode))
            return True

        def wait_until(what, condition, timeout=SLOW):
            return e2e.wait_until(what, lambda: alive() and condition(), timeout)

        wid = wait_until("the listening window",
                         lambda: (desk.xdotool("search", "--onlyvisible", "--name",
                                               r"^Vardelune - \[ %d\]$" % port).split() or [None])[0])

        # A client whose data fills several lines of the log, so that a
        # click lands inside its entry wherever the rows fall.
        client = wait_until("the client connected", lambda: connect(port))
        data = b"".join(b"line %02d of the client's data\r\n" % i for i in range(12))
        client.sendall(data)

        def copied_with(what):
            def copied():
                desk.focus(wid)
                desk.keys("ctrl+c")
                text = desk.clipboard()
                return text if what in text else None
            return wait_until(what.decode() + " in the copied log", copied)
        first_line = copied_with(b"line 11 of the client's data").split(b"\r\n")[0]

        height = int(re.search(r"Geometry: \d+x(\d+)", desk.xdotool("getwindowgeometry", wid)).group(1))
        log_top = height - 304 + 64  # the client area is 304 high, the log 64 down
        inside_data = str(log_top + 90)

        def choose_from_menu(ups, title):
            """Opens the log's menu on the data entry, picks the item `ups`
            steps up from its end with the keys, and closes the dialog that
            opens with Escape."""
            desk.focus(wid)
            desk.xdotool("mousemove", "--window", wid, "60", inside_data)
            desk.xdotool("click", "1")
            before = desk.popups()
            desk.xdotool("click", "3")
            wait_until("the log's menu", lambda: len(desk.popups() - before) > 0)
            desk.keys(*(["Up"] * ups), "Return")
            close_dialog(title)

        def close_dialog(title):
            dialog = wait_until("the dialog " + title,
                                lambda: (desk.xdotool("search", "--onlyvisible", "--name",
                                                      "^%s$" % title).split() or [None])[0])
            desk.focus(dialog)
            desk.keys("Escape")
            wait_until("the dialog closed",
                       lambda: not desk.xdotool("search", "--onlyvisible", "--name", "^%s$" % title))

        def go_on_typing():
            """What a person does next: find, type, close the bar, move."""
            desk.focus(wid)
            desk.keys("ctrl+f")
            desk.type("line 05")
            desk.keys("Return", "F3", "Escape", "ctrl+End", "Up", "Up", "shift+Down")
            # Copy, greyed in the menu with nothing selected, is the box's
            # key again once the menu has gone.
            desk.keys("ctrl+Home", "shift+End", "ctrl+shift+c")
            wait_until("the first line copied", lambda: desk.clipboard() == first_line)
            copied_with(b"Connection Request On Port: ")

        # The menu ends: ... Save Client Data As…, Save Log To File…, -,
        # Erase Log Window. Up from none lights the last item.
        choose_from_menu(3, "Save Client Data As")
        go_on_typing()
        choose_from_menu(2, "Save As")
        go_on_typing()

        # The window's own menu, from its menu bar: Logging Options, then
        # Save Log To File, the sixth line of the menu, fourth of its items.
        desk.focus(wid)
        desk.keys("F10", "Right", "Down")
        desk.keys("Down", "Down", "Down", "Return")
        close_dialog("Save As")
        go_on_typing()

        client.close()
        client = None
        copied_with(b"Connection Closed At: ")
        desk.close_box(wid)
        try:
            program.wait(timeout=SLOW)
        except subprocess.TimeoutExpired:
            e2e.fail("the program did not end when its window was closed")

        found = memcheck_report()
        bad = BAD_ACCESS.search(found)
        if bad or program.returncode != 0:
            print(found, flush=True)
            e2e.fail("memcheck: %s (the program %s)" % (bad.group(0) if bad else "errors",
                                                        describe(program.returncode)))
        print("1 passed, 0 failed", flush=True)
    finally:
        if client:
            client.close()
        e2e.stop_processes()
        shutil.rmtree(home, ignore_errors=True)


def connect(port):
    try:
        return socket.create_connection(("127.0.0.1", port), timeout=5)
    except OSError:
        return None


def describe(code):
    if code is None:
        return "still runs"
    if code < 0:
        return "ended by " + signal.Signals(-code).name
    if code == 97:
        return "exited with memcheck's error status"
    return "exited with %d" % code


if __name__ == "__main__":
    main()
