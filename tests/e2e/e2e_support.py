"""What the end-to-end scripts share: the program's environment, Xvfb on a
display of its own, the X desktop driven with xdotool and the clipboard, a
free port, waits, the processes a script started, and an X11 tray (Debian's
trayer) with the program's windows found by their class: its icon docked in
the tray and the balloons Qt draws beside it.

Each script is run as SCRIPT PATH-TO-vardelune; PROGRAM is that path.
"""

import os
import random
import signal
import socket
import subprocess
import sys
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


def desktop_env(home, drop=(), **extra):
    """The environment of the program under test on an X display of its own:
    nothing of the running desktop's platform, theme or session (nor of the
    variables named in drop), its settings and runtime folder below home,
    and extra on top. DISPLAY is left to the caller."""
    env = dict(os.environ)
    for name in ("QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "WAYLAND_DISPLAY", *drop):
        env.pop(name, None)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"), QT_QPA_PLATFORM="xcb", **extra)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    return env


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


# The tray.

def wm_class(window):
    try:
        return window.get_wm_class()
    except Exception:
        return None


def descendants(window):
    for child in window.query_tree().children:
        yield child
        yield from descendants(child)


def viewable(window):
    try:
        return window.get_attributes().map_state == X.IsViewable
    except Exception:
        return False


def is_program(window):
    return (wm_class(window) or ("",))[0] == "vardelune" and viewable(window)


def tray_running(x):
    """Whether a tray owns the screen's tray selection."""
    return x.get_selection_owner(x.intern_atom("_NET_SYSTEM_TRAY_S0")) not in (0, X.NONE)


def start_tray(env, x):
    """Starts trayer on the display of env: its process, and its panel once
    it owns the tray."""
    root = x.screen().root
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                             "--height", "32", "--transparent", "false", "--SetDockType", "false"],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(tray)
    wait_until("the tray", lambda: tray_running(x))
    panel = wait_until("the tray's panel", lambda: next(
        (w for w in root.query_tree().children if (wm_class(w) or ("", ""))[1] == "trayer" and viewable(w)),
        None))
    return tray, panel


def docked_icon(panel):
    """The program's icon, a window of its own inside the tray's panel."""
    return wait_until("the icon in the tray", lambda: next(
        (w for w in descendants(panel) if is_program(w)), None))


def balloons(x, main_window):
    """The program's top-level windows on screen but its main window."""
    x.sync()
    return [w for w in x.screen().root.query_tree().children if is_program(w) and w.id != int(main_window)]
