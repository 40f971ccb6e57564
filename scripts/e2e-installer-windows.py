#!/usr/bin/env python3
"""The Windows installer from end to end under Wine: installs it silently,
checks what it put on the disk, asks both installed programs for --help,
starts the installed program on a port with a live log, connects to it from
Linux with a real client, checks the log names the client and its data,
takes a screenshot of the window, closes it and checks its settings in the
registry, then uninstalls it and waits until its folder is gone.

    e2e-installer-windows.py WINE_RUN WINEPREFIX INSTALLER.exe [SCREENSHOT.png]

WINE_RUN is scripts/wine-run.sh; DISPLAY must name an X server (Xvfb).
The program runs as a user would start it: no WINEPATH, so it finds every
DLL and plugin in its own folder or not at all.
"""

import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import time
import zlib

INSTALL_DIR_WINDOWS = "C:\\Program Files\\Vardelune"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vardelune"
SETTINGS_KEY = "HKCU\\Software\\Vardelune\\Vardelune\\Startup"
# What the program needs to start, draw its window and speak German.
EXPECTED_FILES = [
    "vardelune.exe", "vardelune-cli.exe", "Uninstall.exe",
    "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "Qt6Network.dll",
    "libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll",
    "platforms/qwindows.dll", "styles/qwindowsvistastyle.dll",
    "translations/qtbase_de.qm",
]


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def poll(condition, timeout, interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def free_port():
    for candidate in random.sample(range(8600, 9999), 9999 - 8600):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("0.0.0.0", candidate))
                return candidate
            except OSError:
                continue
    fail("no free port")


def start_menu_links(prefix):
    found = []
    roots = [os.path.join(prefix, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu")]
    users = os.path.join(prefix, "drive_c", "users")
    if os.path.isdir(users):
        for user in os.listdir(users):
            roots.append(os.path.join(users, user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu"))
    for root in roots:
        for folder, _, files in os.walk(root):
            found += [os.path.join(folder, f) for f in files if "vardelune" in (folder + f).lower()]
    return found


def write_png(path, width, height, rgb_rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rgb_rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def program_window(display):
    """The geometry of the program's main window, found by its title."""
    root = display.screen().root
    for window in root.query_tree().children:
        try:
            name = window.get_wm_name() or ""
            attributes = window.get_attributes()
        except Exception:
            continue
        if "Vardelune" in str(name) and attributes.map_state != 0:
            geometry = window.get_geometry()
            origin = root.translate_coords(window, 0, 0)
            return origin.x, origin.y, geometry.width, geometry.height
    return None


def screenshot(path):
    """The program's window (the whole screen if it is not found) as a PNG;
    returns how many different colours it holds."""
    from Xlib import X, display as xdisplay
    d = xdisplay.Display()
    geometry = poll(lambda: program_window(d), 20)
    root = d.screen().root
    if geometry:
        x, y, width, height = geometry
    else:
        x, y = 0, 0
        width, height = d.screen().width_in_pixels, d.screen().height_in_pixels
    image = root.get_image(x, y, width, height, X.ZPixmap, 0xffffffff)
    data = image.data
    rows = []
    colours = set()
    for row in range(height):
        line = bytearray()
        for column in range(width):
            i = (row * width + column) * 4
            pixel = (data[i + 2], data[i + 1], data[i])
            colours.add(pixel)
            line += bytes(pixel)
        rows.append(line)
    write_png(path, width, height, rows)
    return geometry, len(colours)


def main():
    if len(sys.argv) not in (4, 5):
        fail(__doc__)
    wine_run, prefix, installer = sys.argv[1:4]
    shot = sys.argv[4] if len(sys.argv) == 5 else None
    if not os.environ.get("DISPLAY"):
        fail("DISPLAY names no X server")
    if not os.path.isfile(installer):
        fail("no installer at " + installer)
    env = dict(os.environ)
    env.pop("WINEPATH", None)
    install_dir = os.path.join(prefix, "drive_c", "Program Files", "Vardelune")

    def wine(*args, **kwargs):
        return subprocess.run([wine_run, prefix] + list(args), env=env, **kwargs)

    def uninstall_entry():
        return wine("C:\\windows\\system32\\reg.exe", "query", UNINSTALL_KEY, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, timeout=60).returncode == 0

    if os.path.exists(install_dir):
        shutil.rmtree(install_dir)

    # Wine reports an installer that could not start as a success: what is
    # on the disk decides.
    started = time.monotonic()
    try:
        wine(installer, "/S", "/D=" + INSTALL_DIR_WINDOWS, timeout=120)
    except subprocess.TimeoutExpired:
        fail("the silent installation did not end within 120 s (a question on the screen?)")
    def missing_files():
        return [f for f in EXPECTED_FILES if not os.path.isfile(os.path.join(install_dir, f))]
    poll(lambda: not missing_files(), 60)
    missing = missing_files()
    if missing:
        fail("the installer left out: " + ", ".join(missing))
    if not poll(uninstall_entry, 10, 1):
        fail("the installer left no entry in Windows' list of installed programs (%s)" % UNINSTALL_KEY)
    links = poll(lambda: start_menu_links(prefix), 10)
    if not links:
        fail("the installer made no Start-menu entry")
    print("installed in %.1f s: %s; Start menu: %s" % (time.monotonic() - started, install_dir,
                                                      ", ".join(os.path.relpath(l, prefix) for l in links)))

    # --help reaches the console it was asked from, from the window program
    # and from its console twin alike.
    for exe in ("vardelune.exe", "vardelune-cli.exe"):
        helped = wine(INSTALL_DIR_WINDOWS + "\\" + exe, "--help", stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                      stdin=subprocess.DEVNULL, timeout=60)
        text = helped.stdout.decode(errors="replace")
        if helped.returncode != 0 or "--port" not in text or "--headless" not in text:
            fail("%s --help (exit status %d) printed:\n%s" % (exe, helped.returncode, text))
    print("--help answers on the console from both programs")

    # The settings of an earlier run would hide whether this one saves them.
    wine("C:\\windows\\system32\\reg.exe", "delete", SETTINGS_KEY, "/f", stdout=subprocess.DEVNULL,
         stderr=subprocess.DEVNULL, timeout=60)

    log_folder = os.path.join(prefix, "drive_c", "vardelune-e2e")
    shutil.rmtree(log_folder, ignore_errors=True)
    os.makedirs(log_folder)
    live = os.path.join(log_folder, "live.log")
    port = free_port()
    program = subprocess.Popen([wine_run, prefix, INSTALL_DIR_WINDOWS + "\\vardelune.exe", "--port", str(port),
                                "--listen", "--watch-data", "--log", "C:\\vardelune-e2e\\live.log"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        def connect():
            try:
                return socket.create_connection(("127.0.0.1", port), timeout=2)
            except OSError:
                return None
        client = poll(connect, 60, 0.5)
        if not client:
            program.kill()
            output = program.communicate(timeout=10)[0].decode(errors="replace")
            fail("the installed program does not listen on port %d:\n%s" % (port, output))
        client.sendall(b"hello from Linux\r\n")

        def logged(text):
            return lambda: os.path.exists(live) and text in open(live, "rb").read()
        request = b"Connection Request On Port:  %d From: 127.0.0.1 At: " % port
        if not poll(logged(request), 20):
            fail("the live log has no request of the client: %r" % (open(live, "rb").read() if os.path.exists(live) else None))
        if not poll(logged(b"Data From Client: hello from Linux"), 20):
            fail("the live log has not the client's data: %r" % open(live, "rb").read())
        if shot:
            time.sleep(1.5)  # the window paints the new entries
            geometry, colours = screenshot(shot)
            if not geometry:
                fail("no window of the program on the screen (whole screen in %s)" % shot)
            if colours < 8:
                fail("the window is blank (%d colours, %s)" % (colours, shot))
            print("screenshot %dx%d of the window in %s" % (geometry[2], geometry[3], shot))
        client.close()
        if not poll(logged(b"Connection Closed At: "), 20):
            fail("the live log has no close: %r" % open(live, "rb").read())
        print("the live log holds the client's request, data and close")
        # Asked to close as Windows asks a program (taskkill without /F sends
        # its window WM_CLOSE), it quits and saves its settings.
        wine("C:\\windows\\system32\\taskkill.exe", "/IM", "vardelune.exe", stdout=subprocess.DEVNULL,
             stderr=subprocess.DEVNULL, timeout=60)
        try:
            program.wait(timeout=20)
        except subprocess.TimeoutExpired:
            fail("the installed program did not quit when its window was asked to close")
        query = wine("C:\\windows\\system32\\reg.exe", "query", SETTINGS_KEY, stdout=subprocess.PIPE,
                     stderr=subprocess.STDOUT, timeout=60)
        settings = query.stdout.decode(errors="replace")
        for value in (r"Port\s+REG_SZ\s+%d\b" % port, r"ShowClientData\s+REG_SZ\s+true\b"):
            if not re.search(value, settings, re.IGNORECASE):
                fail("the settings in the registry lack /%s/:\n%s" % (value, settings))
        print("the settings are in the registry under " + SETTINGS_KEY)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()

    # The uninstaller copies itself to the temporary folder, starts the copy
    # and returns at once: the folder's going is the sign it has finished.
    wine(os.path.join(install_dir, "Uninstall.exe"), "/S", timeout=120)
    if not poll(lambda: not os.path.exists(install_dir), 60):
        left = []
        for folder, _, files in os.walk(install_dir):
            left += [os.path.relpath(os.path.join(folder, f), install_dir) for f in files]
        fail("the uninstaller left %s: %s" % (install_dir, ", ".join(left) or "the empty folder"))
    # The copy goes on after the folder, with the Start menu and the registry.
    if not poll(lambda: not start_menu_links(prefix), 30):
        fail("the uninstaller left the Start-menu entry: " + ", ".join(start_menu_links(prefix)))
    if not poll(lambda: not uninstall_entry(), 30, 1):
        fail("the uninstaller left its entry in Windows' list of installed programs (%s)" % UNINSTALL_KEY)
    print("uninstalled: the folder, the Start-menu entry and the entry of installed programs are gone")


if __name__ == "__main__":
    main()
