"""What the tray tests share: an X11 tray (Debian's trayer) under Xvfb, and
the program's windows found by their class: its icon docked in the tray, and
the balloons Qt draws beside it."""

import subprocess

from Xlib import X

import e2e_window as e2e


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
    e2e.processes.append(tray)
    e2e.wait_until("the tray", lambda: tray_running(x))
    panel = e2e.wait_until("the tray's panel", lambda: next(
        (w for w in root.query_tree().children if (wm_class(w) or ("", ""))[1] == "trayer" and viewable(w)),
        None))
    return tray, panel


def docked_icon(panel):
    """The program's icon, a window of its own inside the tray's panel."""
    return e2e.wait_until("the icon in the tray", lambda: next(
        (w for w in descendants(panel) if is_program(w)), None))


def balloons(x, main_window):
    """The program's top-level windows on screen but its main window."""
    x.sync()
    return [w for w in x.screen().root.query_tree().children if is_program(w) and w.id != int(main_window)]
