#!/usr/bin/env python3
"""Notify on Connect through a real notification service: Debian's dunst on
a D-Bus session of the test's own, under Xvfb. With a tray (trayer) the
notice goes to the service, not into a balloon beside the tray; without a
tray it goes all the same; a flood of clients is one notice that changes,
which the service is asked to replace, not a pile of them. (Where no service
runs, the notice is the tray's balloon: e2e_tray.)

Usage: dbus-run-session -- e2e_notify.py PATH-TO-vardelune
"""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

from Xlib import display as xdisplay

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402  (the shared Xvfb and process helpers)

PROGRAM = e2e.PROGRAM
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
fail = e2e.fail
wait_until = e2e.wait_until




class Dunst:
    def __init__(self, env):
        self.env = env

    def ctl(self, *args):
        result = subprocess.run(["dunstctl", *args], env=self.env, capture_output=True, text=True, timeout=10)
        return result.stdout.strip() if result.returncode == 0 else None

    def running(self):
        # Asked of the bus itself: a call to the service would have the bus
        # start another dunst, one without the display.
        result = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                 "string:org.freedesktop.Notifications"],
                                env=self.env, capture_output=True, text=True, timeout=10)
        return result.stdout.split() == ["boolean", "true"]

    def history(self):
        """Every notice dunst has shown and closed: a dict of its fields each."""
        text = self.ctl("history")
        if not text:
            return []
        return [{key: field["data"] for key, field in entry.items()} for entry in json.loads(text)["data"][0]]

    def closed_notices(self):
        """Closes what is on screen, so that it is in the history, and gives
        the history."""
        self.ctl("close-all")
        return self.history()


def start_program(env, port):
    program = subprocess.Popen([PROGRAM, "--notify", "--port", str(port), "--listen"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    e2e.processes.append(program)
    return program


def end_program(desk, program, wid):
    desk.close_box(wid)
    try:
        status = program.wait(timeout=15)
    except subprocess.TimeoutExpired:
        fail("closing the window did not end the program")
    if status != 0:
        fail("the program ended with %d: %s" % (status, program.stdout.read().decode(errors="replace")))


def connect_and_close(port):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as client:
        client.settimeout(10)
        client.shutdown(socket.SHUT_WR)
        # The watch has taken the client once it closes its side.
        if client.recv(1) != b"":
            fail("the watch sent data")


def main():
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        fail("no D-Bus session; run under dbus-run-session")
    for tool in ("dunst", "dunstctl", "dbus-send", "trayer"):
        if shutil.which(tool) is None:
            fail("%s is not installed (scripts/install-deps.sh test)" % tool)
    home = tempfile.mkdtemp(prefix="vardelune-notify-")
    try:
        env = e2e.desktop_env(home, drop=("DESKTOP_SESSION", "KDE_FULL_SESSION"))
        # dunst finds the program's icon by its name in a folder of icons,
        # as a desktop finds it in the installed icon theme.
        icons = os.path.join(home, "icons")
        os.makedirs(icons)
        shutil.copy(os.path.join(SOURCE, "src", "resources", "vardelune.svg"), icons)
        os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "dunst"))
        with open(os.path.join(env["XDG_CONFIG_HOME"], "dunst", "dunstrc"), "w", encoding="utf-8") as f:
            f.write("[global]\n    icon_path = %s\n" % icons)
        env["DISPLAY"] = e2e.start_xvfb()
        x = xdisplay.Display(env["DISPLAY"])

        dunst = Dunst(env)
        e2e.processes.append(subprocess.Popen(["dunst"], env=env, stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL))
        wait_until("dunst on the session bus", dunst.running)

        # With a tray: the notice goes to the service, and no balloon shows.
        tray, panel = e2e.start_tray(env, x)

        port = e2e.free_port()
        program = start_program(env, port)
        desk = e2e.Desktop(env)
        wid = desk.window(r"^Vardelune - \[ %d\]$" % port)
        e2e.docked_icon(panel)

        def balloons():
            return e2e.balloons(x, wid)

        before = len(balloons())
        connect_and_close(port)
        told = wait_until("the notice at the notification service", lambda: dunst.closed_notices())
        if len(told) != 1:
            fail("one client, %d notices: %r" % (len(told), told))
        notice = told[0]
        expected = {"appname": "Vardelune", "summary": "Vardelune",
                    "body": "Client 127.0.0.1 connected to port %d" % port,
                    "icon_path": os.path.join(icons, "vardelune.svg")}
        for key, value in expected.items():
            if notice.get(key) != value:
                fail("the notice's %s is %r, not %r" % (key, notice.get(key), value))
        # dunst counts in microseconds; the program asks for ten seconds.
        if notice.get("timeout") != 10 * 1000 * 1000:
            fail("the notice stays %r us, not ten seconds" % notice.get("timeout"))
        if len(balloons()) != before:
            fail("a balloon beside the tray as well as the service's notice")
        end_program(desk, program, wid)
        tray.terminate()
        tray.wait(timeout=10)
        wait_until("the tray to go", lambda: not e2e.tray_running(x))

        # Without a tray, as on GNOME: the notices go all the same, and a
        # flood of clients is one notice that the service is asked to
        # replace, the count in its latest text.
        seen = {n["id"] for n in dunst.history()}
        port = e2e.free_port()
        program = start_program(env, port)
        wid = desk.window(r"^Vardelune - \[ %d\]$" % port)
        clients = 5
        for _ in range(clients):
            connect_and_close(port)
        counted = re.compile(r"^(\d+) clients connected to port %d$" % port)
        single = "Client 127.0.0.1 connected to port %d" % port

        def flood_told():
            notices = [n for n in dunst.closed_notices() if n["id"] not in seen]
            return notices if any(counted.match(n["body"]) for n in notices) else None

        notices = wait_until("the flood's count at the notification service", flood_told)
        for n in notices:
            if n["body"] != single and not counted.match(n["body"]):
                fail("a notice of the flood says %r" % n["body"])
            if n["appname"] != "Vardelune":
                fail("a notice of the flood comes from %r" % n["appname"])
        told = sum(int(counted.match(n["body"]).group(1)) if counted.match(n["body"]) else 1 for n in notices)
        if told > clients:
            fail("%d clients, %d told: %r" % (clients, told, [n["body"] for n in notices]))
        ids = {n["id"] for n in notices}
        if len(ids) != 1:
            fail("the flood's notices were not one notice replaced: ids %r, %r" % (ids, notices))
        end_program(desk, program, wid)
        print("PASS", flush=True)
    finally:
        e2e.stop_processes()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
