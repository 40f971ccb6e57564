#!/usr/bin/env python3
"""Starts the built program in a real window under Xvfb the way a command
line does: on a given port, listening at once, watching client data, with a
live log file. A real client connects, sends and closes; the copied log shows
the data, the live log file holds the same entries, and quitting stores the
options that the command line turned on.

Usage: e2e_start_options.py PATH-TO-vardelune
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402  (the shared Xvfb and X helpers)


def main():
    home = tempfile.mkdtemp(prefix="vardelune-e2e-options-")
    try:
        env = e2e.desktop_env(home)
        env["DISPLAY"] = e2e.start_xvfb()
        desk = e2e.Desktop(env)
        port = e2e.free_port()
        live = os.path.join(home, "live.log")

        program = subprocess.Popen([e2e.PROGRAM, "--port", str(port), "--listen", "--watch-data", "--log", live],
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        e2e.processes.append(program)
        wid = desk.window(r"^Vardelune - \[ %d\]$" % port)
        desk.focus(wid)

        with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
            e2e.wait_until("the request in the live log",
                           lambda: os.path.exists(live) and b"Connection Request" in open(live, "rb").read())
            client.sendall(b"sent at start")
            e2e.wait_until("the data in the live log", lambda: b"sent at start" in open(live, "rb").read())

        def copied():
            desk.keys("ctrl+c")
            text = desk.clipboard()
            return text if b"Connection Closed At: " in text else None
        log = e2e.wait_until("the close in the copied log", copied)
        expected = re.compile(
            rb"Connection Request On Port:  " + str(port).encode() + rb" From: 127\.0\.0\.1 At: " + e2e.TIME + rb"\r\n"
            rb"Data From Client: sent at start\r\n"
            rb"Connection Closed At: " + e2e.TIME + rb"\r\n\r\n\Z")
        if not expected.match(log):
            e2e.fail("the copied log is %r" % log)
        e2e.wait_until("the live log equal to the window's", lambda: open(live, "rb").read() == log)

        desk.close_box(wid)
        try:
            program.wait(timeout=15)
        except subprocess.TimeoutExpired:
            e2e.fail("the program did not end when its window was closed")
        with open(os.path.join(env["XDG_CONFIG_HOME"], "Vardelune", "Vardelune.conf"), "rb") as f:
            settings = f.read().splitlines()
        for line in (b"Port=%d" % port, b"ShowClientData=True", b"LockPort=False", b"OnBeep=False"):
            if line not in settings:
                e2e.fail("the settings lack %r: %r" % (line, settings))
        print("1 passed, 0 failed", flush=True)
    finally:
        e2e.stop_processes()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
