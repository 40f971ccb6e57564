#!/usr/bin/env python3
"""Starts the built program in a real window under Xvfb watching a UDP port
(--udp), listening at once, watching client data, with a live log file. Real
senders on IPv4 and IPv6 send datagrams of 0, 1, 1472 and 65,507 bytes; the
copied log shows each one whole, one entry a datagram and no close entry, and
the live log file holds the same entries.

Usage: e2e_udp.py PATH-TO-vardelune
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


def free_udp_port():
    for _ in range(200):
        port = e2e.free_port()
        try:
            with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as probe:
                probe.bind(("::", port))
            return port
        except OSError:
            continue
    e2e.fail("no free UDP port")


def have_ipv6():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


def main():
    home = tempfile.mkdtemp(prefix="vardelune-e2e-udp-")
    try:
        env = e2e.desktop_env(home)
        env["DISPLAY"] = e2e.start_xvfb()
        desk = e2e.Desktop(env)
        port = free_udp_port()
        live = os.path.join(home, "live.log")

        program = subprocess.Popen([e2e.PROGRAM, "--udp", "--port", str(port), "--listen", "--watch-data",
                                    "--log", live], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        e2e.processes.append(program)
        wid = desk.window(r"^Vardelune - \[ %d UDP\]$" % port)
        desk.focus(wid)

        senders = [(socket.AF_INET, "127.0.0.1")]
        if have_ipv6():
            senders.append((socket.AF_INET6, "::1"))
        sizes = (0, 1, 1472, 65507)
        sent = []
        for family, host in senders:
            with socket.socket(family, socket.SOCK_DGRAM) as s:
                s.bind((host, 0))
                for size in sizes:
                    data = bytes((b"datagram " * (size // 9 + 1))[:size])
                    s.sendto(data, (host, port))
                    sent.append((host, s.getsockname()[1], data))
                    count = len(sent)
                    e2e.wait_until("datagram %d in the live log" % count,
                                   lambda: os.path.exists(live)
                                   and open(live, "rb").read().count(b"Datagram On Port: ") >= count)

        def copied():
            desk.keys("ctrl+c")
            text = desk.clipboard()
            return text if text.count(b"Datagram On Port: ") == len(sent) else None
        log = e2e.wait_until("every datagram in the copied log", copied)
        entries = b""
        for host, sender_port, data in sent:
            entries += (rb"Datagram On Port:  " + str(port).encode() + rb" From: " + re.escape(host.encode())
                        + rb" Sender Port: " + str(sender_port).encode() + rb" At: " + e2e.TIME
                        + rb" Bytes: " + str(len(data)).encode() + rb"\r\n")
            if data:
                entries += rb"Data From Client: " + re.escape(data) + rb"\r\n"
            entries += rb"\r\n"
        if not re.compile(entries + rb"\Z").match(log):
            e2e.fail("the copied log is %r" % log[:2000])
        if b"Connection Closed At" in log:
            e2e.fail("a datagram has no close entry")
        e2e.wait_until("the live log equal to the window's", lambda: open(live, "rb").read() == log)

        desk.close_box(wid)
        try:
            program.wait(timeout=15)
        except subprocess.TimeoutExpired:
            e2e.fail("the program did not end when its window was closed")
        print("1 passed, 0 failed", flush=True)
    finally:
        e2e.stop_processes()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
