#!/usr/bin/env python3
"""What a screen reader is told, through the real accessibility bus: the
built program in a real window under Xvfb, read back over AT-SPI. The main
window's controls have their names and roles, a dialog reads as a dialog with
its labels, a message box as an alert with its title and its text, and the
log's own window as a frame named by its title.

Runs inside a D-Bus session of its own (dbus-run-session), which starts the
accessibility bus when it is first asked for.

Usage: dbus-run-session -- e2e_atspi.py PATH-TO-vardelune
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402  (the shared Xvfb and process helpers)

PROGRAM = e2e.PROGRAM

failures = e2e.failures
fail = e2e.note_failure


def wait_until(condition, timeout=20.0):
    return e2e.poll(condition, timeout, interval=0.2)


def nodes(node, depth=0):
    """Every accessible below node, node first."""
    if node is None or depth > 14:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from nodes(node.get_child_at_index(i), depth + 1)


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "Vardelune":
            return app
    return None


def find(root, role, name=None):
    for n in nodes(root):
        try:
            if n.get_role_name() == role and (name is None or n.get_name() == name):
                return n
        except gi.repository.GLib.Error:
            continue
    return None


def labelled_by(node):
    names = []
    for relation in node.get_relation_set() or []:
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            names += [relation.get_target(i).get_name() for i in range(relation.get_n_targets())]
    return names


def main():
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise SystemExit("FAIL: no D-Bus session; run under dbus-run-session")
    home = tempfile.mkdtemp(prefix="vardelune-e2e-atspi-")
    try:
        env = e2e.desktop_env(home, drop=("QT_SCALE_FACTOR", "LANGUAGE", "LC_ALL", "LC_MESSAGES"), LANG="C.UTF-8",
                              QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env["DISPLAY"] = e2e.start_xvfb()
        os.environ["DISPLAY"] = env["DISPLAY"]

        program = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        e2e.processes.append(program)
        app = wait_until(application)
        if not app:
            raise SystemExit("FAIL: the program never appeared on the accessibility bus")
        frame = wait_until(lambda: find(app, "frame", "Vardelune - [inactive]"))
        if not frame:
            raise SystemExit("FAIL: no frame named for the main window")

        field = find(frame, "text", "Enter Port Number To Watch:")
        if not field:
            fail("the port field is not named by its label")
        elif "Enter Port Number To Watch:" not in labelled_by(field):
            fail("the port field is not labelled by its label")
        chooser = find(frame, "combo box")
        if not chooser or "Well-known port" not in (chooser.get_name() + chooser.get_description()):
            fail("the chooser does not tell what it is for")
        if not find(frame, "push button", "Listen"):
            fail("no push button named Listen")
        if not find(frame, "text", "Activity log"):
            fail("the log box is not named the activity log")
        items = [n.get_name() for n in nodes(find(frame, "menu bar")) if n.get_role_name() == "menu item"]
        for caption in ("Port Information", "Logging Options", "Check for Updates", "About", "Quit"):
            if caption not in items:
                fail("the menu bar has no item %r" % caption)
        if any(n.get_role_name() == "frame" and n is not frame for n in nodes(frame)):
            fail("a nameless frame is read out inside the window")

        # A dialog, opened from the keyboard: a dialog with its labels.
        def xdotool(*args):
            subprocess.run(["xdotool", *args], env=env, capture_output=True)
        wid = wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", r"^Vardelune - \[inactive\]$"],
                                                env=env, capture_output=True, text=True).stdout.split())
        xdotool("windowfocus", "--sync", wid[0])
        time.sleep(0.3)
        xdotool("key", "--delay", "100", "F10", "Right", "Right", "Right", "Return")
        about = wait_until(lambda: find(app, "dialog", "About Vardelune"))
        if not about:
            fail("the About window is not read as a dialog named About Vardelune")
        else:
            labels = [n.get_name() for n in nodes(about) if n.get_role_name() == "label"]
            if "Version 1.2" not in labels or not any(l.startswith("Vardelune is an Internet application") for l in labels):
                fail("the About window's labels are not read: %r" % labels)
            xdotool("key", "Return")  # its Ok has the focus

        # A message box: an alert named by its title, its text readable.
        xdotool("windowfocus", "--sync", wid[0])
        time.sleep(0.3)
        xdotool("key", "--delay", "100", "ctrl+a", "BackSpace", "Tab", "Tab", "Return")
        alert = wait_until(lambda: find(app, "alert", "Invalid Port Number"))
        if not alert:
            fail("the message box is not read as an alert named Invalid Port Number")
        else:
            labels = [n.get_name() for n in nodes(alert) if n.get_role_name() == "label"]
            if "Invalid Port Value\r\n\r\nPort number must be between 1 and 9999." not in labels:
                fail("the message box's text is not read: %r" % labels)
            xdotool("key", "Return")

        # The whole log through the text interface, not only the rows on
        # screen: forty entries are far more than the box shows.
        xdotool("windowfocus", "--sync", wid[0])
        time.sleep(0.3)
        xdotool("key", "--delay", "30", *(["ctrl+w"] * 40))
        log = find(frame, "text", "Activity log")
        expected = "".join("Watch Client Data %s\r\n\r\n" % ("Enabled" if i % 2 == 0 else "Disabled")
                           for i in range(40))

        def whole_log():
            count = Atspi.Text.get_character_count(log)
            return count == len(expected) and Atspi.Text.get_text(log, 0, count)
        text = wait_until(whole_log) if log else None
        if not log:
            fail("no log box to read")
        elif text != expected:
            fail("the log read through the text interface is %r characters: %r" %
                 (Atspi.Text.get_character_count(log), Atspi.Text.get_text(log, 0, 80)))
        else:
            # Qt's bridge answers the older call for a line.
            first = Atspi.Text.get_text_at_offset(log, 0, Atspi.TextBoundaryType.LINE_START)
            if not first.content.startswith("Watch Client Data Enabled"):
                fail("the first line of the log is read as %r" % first.content)

        # The log's own window is a window to the reader, named by its title.
        xdotool("windowfocus", "--sync", wid[0])
        time.sleep(0.3)
        xdotool("key", "ctrl+shift+l")
        log_window = wait_until(lambda: find(app, "frame", "Vardelune - Activity Log"))
        if not log_window:
            roles = [(n.get_role_name(), n.get_name()) for n in (app.get_child_at_index(i)
                                                                 for i in range(app.get_child_count())) if n]
            fail("the log window is not read as a frame named by its title: %r" % roles)
        elif not find(log_window, "text", "Activity log"):
            fail("the log window's log is not read inside it")

        if failures:
            raise SystemExit(1)
        print("1 passed, 0 failed", flush=True)
    finally:
        e2e.stop_processes()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
