#!/usr/bin/env python3
"""Uses the built program in a real window under Xvfb, as a person would, with
keys and the clipboard only: types a port, listens, a real client connects,
sends data and closes; copies and saves the log and checks both to the byte;
closes the window by its close box and finds the port again at the next start.

Usage: e2e_window.py PATH-TO-vardelune
"""

import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay, protocol

PROGRAM = os.path.abspath(sys.argv[1])
TIME = rb"(\d\d):(\d\d):(\d\d)"
DATE = rb"(\d\d)-(\d\d)-(\d\d\d\d)"

processes = []


def fail(message):
    print("FAIL: " + message, flush=True)
    raise SystemExit(1)


# For a test that checks everything and fails at its end: each failure is
# told as it is found and the run goes on.
failures = []


def note_failure(message):
    print("FAIL: " + message, flush=True)
    failures.append(message)


def poll(condition, timeout=15.0, interval=0.05):
    """The condition's first true value, or its last false one once the time
    is up."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def wait_until(what, condition, timeout=15.0):
    value = poll(condition, timeout)
    if not value:
        fail("timed out waiting for " + what)
    return value


def start_xvfb(screen="1024x768x24"):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(xvfb)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            fail("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return ":" + number.decode().strip()


class Desktop:
    def __init__(self, env):
        self.env = env
        self.x = xdisplay.Display(env["DISPLAY"])

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True).stdout.strip()

    def window(self, title_pattern, timeout=15.0):
        def find():
            out = self.xdotool("search", "--onlyvisible", "--name", title_pattern)
            return out.split()[0] if out else None
        return wait_until("a window named " + title_pattern, find, timeout)

    def title(self, wid):
        return self.xdotool("getwindowname", wid)

    # Keys go to the window that has the focus, and the program takes them in
    # the order sent: the test waits for the focus and for what the keys do,
    # never for a fixed time, so a slow build (a sanitizer's) only runs longer.
    def focus(self, wid):
        def focused():
            self.xdotool("windowfocus", "--sync", wid)
            return self.xdotool("getwindowfocus") == wid
        wait_until("the focus on window " + wid, focused)

    def keys(self, *keys):
        self.xdotool("key", "--delay", "60", *keys)

    def type(self, text):
        self.xdotool("type", "--delay", "40", text)

    def clipboard(self, selection="clipboard"):
        result = subprocess.run(["xclip", "-o", "-selection", selection, "-target", "UTF8_STRING"],
                                env=self.env, capture_output=True, timeout=10)
        return result.stdout

    def popups(self):
        """The windows on screen that no window manager frames: menus."""
        found = set()
        for child in self.x.screen().root.query_tree().children:
            attributes = child.get_attributes()
            if attributes.override_redirect and attributes.map_state == X.IsViewable:
                found.add(child.id)
        return found

    def close_box(self, wid):
        """What a click on the close box does: the window manager asks the
        window to close itself."""
        window = self.x.create_resource_object("window", int(wid))
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.x.flush()


def free_port():
    """A port that a dual-stack listener can take (IPv4 alone where the
    machine has no IPv6). Tried in a random order: the end-to-end tests run
    side by side, and each takes its port only some time after it has
    chosen it."""
    try:
        socket.socket(socket.AF_INET6, socket.SOCK_STREAM).close()
        family, anywhere = socket.AF_INET6, "::"
    except OSError:
        family, anywhere = socket.AF_INET, "0.0.0.0"
    for candidate in random.sample(range(8600, 9999), 9999 - 8600):
        with socket.socket(family, socket.SOCK_STREAM) as s:
            try:
                s.bind((anywhere, candidate))
                return candidate
            except OSError:
                continue
    fail("no free port")


def start_program(env):
    program = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    processes.append(program)
    return program


def check_times(found, before, after):
    """Each time found lies between the test's own clock readings."""
    for hh, mm, ss in found:
        seconds = int(hh) * 3600 + int(mm) * 60 + int(ss)
        lo = before.tm_hour * 3600 + before.tm_min * 60 + before.tm_sec
        hi = after.tm_hour * 3600 + after.tm_min * 60 + after.tm_sec
        if lo <= hi and not lo <= seconds <= hi:
            fail("time %s:%s:%s is outside the run" % (hh.decode(), mm.decode(), ss.decode()))


def stop_processes():
    """Ends everything the test started, newest first."""
    for p in reversed(processes):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()


def main():
    home = tempfile.mkdtemp(prefix="vardelune-e2e-")
    try:
        env = dict(os.environ)
        for name in ("QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "WAYLAND_DISPLAY",
                     "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"):
            env.pop(name, None)
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_RUNTIME_DIR=os.path.join(home, "run"), QT_QPA_PLATFORM="xcb")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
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
