#!/usr/bin/env python3
"""The program as a person meets it in a real window under Xvfb: the two lines
of the main window drawn at every scale, Enter on the focused Listen button,
the menu bar's active item highlighted after Alt and after F10, and the
German texts under a German locale.

Usage: e2e_desktop.py PATH-TO-vardelune
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402  (the shared Xvfb, port and process helpers)

PROGRAM = e2e.PROGRAM
SCALES = ("1", "1.25", "1.5", "1.75", "2")

failures = e2e.failures
fail = e2e.note_failure
wait_until = e2e.poll


class Desktop(e2e.Desktop):
    # A window not found is a failure told by the caller, which goes on.
    def window(self, title_pattern):
        def find():
            out = self.xdotool("search", "--onlyvisible", "--name", title_pattern)
            return out.split()[0] if out else None
        return wait_until(find)

    def focus(self, wid):
        self.xdotool("windowfocus", "--sync", wid)
        time.sleep(0.3)

    def keys(self, *keys):
        self.xdotool("key", "--delay", "80", *keys)
        time.sleep(0.4)

    def shot(self, wid):
        """The window's pixels as rows of (r, g, b)."""
        window = self.x.create_resource_object("window", int(wid))
        geometry = window.get_geometry()
        root = self.x.screen().root
        origin = root.translate_coords(window, 0, 0)
        image = root.get_image(origin.x, origin.y, geometry.width, geometry.height, X.ZPixmap, 0xffffffff)
        data = image.data
        width = geometry.width
        return [[(data[(y * width + x) * 4 + 2], data[(y * width + x) * 4 + 1], data[(y * width + x) * 4])
                 for x in range(width)] for y in range(geometry.height)]


def start_program(env, **extra):
    run_env = dict(env)
    run_env.update(extra)
    program = subprocess.Popen([PROGRAM], env=run_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    e2e.processes.append(program)
    return program


def stop_program(program):
    program.send_signal(signal.SIGTERM)
    try:
        program.wait(timeout=10)
    except subprocess.TimeoutExpired:
        program.kill()


def dark_rows(rows, limit):
    """Rows, above the given one, that are dark across nearly the whole width."""
    found = []
    for y, row in enumerate(rows[:limit]):
        dark = sum(1 for (r, g, b) in row if r + g + b < 200)
        if dark * 100 >= len(row) * 95:
            found.append(y)
    return found


def groups(ys):
    result = []
    for y in ys:
        if result and y == result[-1][-1] + 1:
            result[-1].append(y)
        else:
            result.append([y])
    return result


def main():
    home = tempfile.mkdtemp(prefix="vardelune-e2e-desktop-")
    try:
        env = e2e.desktop_env(home, drop=("DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
                                          "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "LANGUAGE", "LC_ALL",
                                          "LC_MESSAGES"),
                              LANG="C.UTF-8")
        env["DISPLAY"] = e2e.start_xvfb("1280x1024x24")
        desk = Desktop(env)

        # The two lines, at every scale: two dark bands above the log box.
        for scale in SCALES:
            program = start_program(env, QT_SCALE_FACTOR=scale)
            wid = desk.window(r"^Vardelune - \[inactive\]$")
            if not wid:
                fail("no main window at scale %s" % scale)
                stop_program(program)
                continue
            time.sleep(0.5)
            rows = desk.shot(wid)
            # The log box begins 64 pixels below the menu bar: look above it.
            bands = groups(dark_rows(rows, int(64 * float(scale)) + 30))
            if len(bands) != 2:
                fail("at scale %s the window shows %d lines, not 2 (rows %s)" % (scale, len(bands), bands))
            if scale == "1.5":
                # Alt, then F10, each show the first item of the menu bar lit.
                desk.focus(wid)
                for key in ("alt", "F10"):
                    desk.keys(key)
                    top = desk.shot(wid)[:int(20 * 1.5)]
                    lit = sum(1 for row in top for (r, g, b) in row[:int(80 * 1.5)] if b > r + 60)
                    if lit < 200:
                        fail("after %s the active menu-bar item is not highlighted (%d pixels)" % (key, lit))
                    desk.keys("Escape")
            stop_program(program)

        # Enter on the focused Listen button listens; Enter again stops.
        port = e2e.free_port()
        program = start_program(env)
        wid = desk.window(r"^Vardelune - \[inactive\]$")
        desk.focus(wid)
        desk.keys("ctrl+a")
        desk.xdotool("type", "--delay", "40", str(port))
        desk.keys("Return")
        time.sleep(0.3)
        if desk.title(wid) != "Vardelune - [inactive]":
            fail("Enter in the port field did something: %r" % desk.title(wid))
        desk.keys("Tab", "Tab", "Return")
        if not wait_until(lambda: desk.title(wid) == "Vardelune - [ %d]" % port, 5):
            fail("Enter on Listen did not listen: %r" % desk.title(wid))
        desk.keys("KP_Enter")
        if not wait_until(lambda: desk.title(wid) == "Vardelune - [inactive]", 5):
            fail("keypad Enter on Stop did not stop: %r" % desk.title(wid))
        stop_program(program)

        # A German locale: the program's texts and Qt's in German.
        program = start_program(env, LANG="de_DE.UTF-8")
        if not desk.window(r"^Vardelune - \[inaktiv\]$"):
            fail("no German main window under LANG=de_DE.UTF-8")
        stop_program(program)

        if failures:
            raise SystemExit(1)
        print("1 passed, 0 failed", flush=True)
    finally:
        e2e.stop_processes()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
