#!/usr/bin/env python3
"""A real Prometheus (Debian's, unpacked into the build tree) scrapes the
console watcher's metrics every second; the test's clients make requests and
send bytes, and Prometheus's query API gives the counts they made, per port.
Also: what the port gives is clean under promtool check metrics, and a
metrics port that is taken ends the start with status 1, in words.

Usage: e2e_prometheus.py PATH-TO-vardelune PATH-TO-prometheus
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

PROGRAM = sys.argv[1]
PROMETHEUS = sys.argv[2] if len(sys.argv) > 2 else ""

# Clients per watched port, and the bytes each sends.
REQUESTS = 4
SENT = b"metrics for a fleet\r\n"

processes = []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def poll(condition, timeout=60.0, interval=0.1):
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(interval)


def free_port(low=1024, high=9999, avoid=()):
    """A TCP port nothing listens on now, within the console watcher's range."""
    for port in range(low + os.getpid() % 4000, high):
        if port in avoid:
            continue
        with socket.socket() as s:
            try:
                s.bind(("", port))
            except OSError:
                continue
            return port
    fail("no free port")


def free_ports(count):
    ports = []
    for _ in range(count):
        ports.append(free_port(avoid=ports))
    return ports


def start(args, **kwargs):
    p = subprocess.Popen(args, **kwargs)
    processes.append(p)
    return p


def http_get(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as reply:
            return reply.read().decode()
    except OSError:
        return None


def query(web, expr):
    """The samples of an instant query, as {port: value}."""
    text = http_get("http://127.0.0.1:%d/api/v1/query?%s" % (web, urllib.parse.urlencode({"query": expr})))
    if text is None:
        return {}
    answer = json.loads(text)
    if answer.get("status") != "success":
        fail("query %s: %s" % (expr, text))
    return {r["metric"].get("port", ""): float(r["value"][1]) for r in answer["data"]["result"]}


def client(port, data, hold=None):
    """A client that sends its data and closes; with hold, it stays connected
    while hold() runs."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(data)
        if hold:
            hold()
        s.shutdown(socket.SHUT_WR)
        s.recv(1)  # the watch's close


def main():
    if not PROMETHEUS or not os.access(PROMETHEUS, os.X_OK):
        found = shutil.which("prometheus")
        if not found:
            print("SKIP: no prometheus; scripts/fetch-prometheus.sh BUILD/test-tools unpacks Debian's",
                  file=sys.stderr)
            return 77
        prometheus = found
    else:
        prometheus = PROMETHEUS
    version = subprocess.run([prometheus, "--version"], capture_output=True, text=True)
    print((version.stdout or version.stderr).splitlines()[0])

    work = tempfile.mkdtemp(prefix="vardelune-e2e-prometheus-")
    try:
        # The ports watched by one console watcher, each its own listener
        # with its own one-client rule.
        ports = free_ports(2)
        metrics = free_port(10000, 60000)
        web = free_port(metrics + 1, 60000)

        # A metrics port that is taken: told, and nothing is watched.
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", metrics))
            taken.listen()
            run = subprocess.run([PROGRAM, "--headless", "--port", str(ports[0]), "--metrics", str(metrics)],
                                 capture_output=True, text=True, timeout=30)
        if run.returncode != 1 or "cannot serve metrics on 127.0.0.1:%d" % metrics not in run.stderr:
            fail("a taken metrics port: status %d, %r" % (run.returncode, run.stderr))

        args = [PROGRAM, "--headless", "--watch-data", "--format", "json", "--metrics", "127.0.0.1:%d" % metrics]
        for port in ports:
            args += ["--port", str(port)]
        watch = start(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if not poll(lambda: http_get("http://127.0.0.1:%d/metrics" % metrics), timeout=15):
            fail("the watch serves no metrics: %s" % (watch.poll(),))

        config = os.path.join(work, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    "scrape_configs:\n  - job_name: vardelune\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n" % metrics)
        log = open(os.path.join(work, "prometheus.log"), "w")
        server = start([prometheus, "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(work, "data"),
                        "--web.listen-address=127.0.0.1:%d" % web], stdout=log, stderr=subprocess.STDOUT)
        if not poll(lambda: query(web, 'up{job="vardelune"}').get("") == 1.0):
            fail("Prometheus does not scrape the watch:\n" + open(log.name).read()[-3000:])

        # What the clients do, port by port: REQUESTS clients on the first
        # port and one more on each next (so that counts given to the wrong
        # port show), each sending SENT, and one more turned away while the
        # last is connected.
        def requests(port):
            return REQUESTS + ports.index(port)

        for port in ports:
            for i in range(requests(port)):
                last = i == requests(port) - 1

                def refused():
                    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                        s.settimeout(5)
                        s.recv(1)  # turned away: closed at once

                client(port, SENT, hold=refused if last else None)

        expected = {
            "vardelune_requests_total": requests,
            "vardelune_received_bytes_total": lambda port: requests(port) * len(SENT),
            "vardelune_refused_total": lambda port: 1,
            "vardelune_blocked_total": lambda port: 0,
            "vardelune_listening": lambda port: 1,
            "vardelune_clients_connected": lambda port: 0,
        }
        want = {name: {str(p): float(count(p)) for p in ports} for name, count in expected.items()}
        got = {}

        def counted():
            got.clear()
            got.update({name: query(web, name) for name in expected})
            return got == want

        if not poll(counted):
            fail("Prometheus's counts: %r, the clients': %r" % (got, want))
        last = query(web, "time() - vardelune_last_request_timestamp_seconds")
        if sorted(last) != sorted(str(p) for p in ports) or not all(0 <= v < 120 for v in last.values()):
            fail("the last request's time: %r" % last)
        # What a scraper is given is clean to Prometheus's own linter too.
        promtool = os.path.join(os.path.dirname(prometheus), "promtool")
        if not os.access(promtool, os.X_OK):
            promtool = shutil.which("promtool")
        if promtool:
            text = http_get("http://127.0.0.1:%d/metrics" % metrics)
            lint = subprocess.run([promtool, "check", "metrics"], input=text, capture_output=True, text=True)
            if lint.returncode != 0 or lint.stdout.strip() or lint.stderr.strip():
                fail("promtool check metrics: %s%s\n%s" % (lint.stdout, lint.stderr, text))
        info = query(web, "vardelune_build_info")
        if list(info.values()) != [1.0]:
            fail("the build info: %r" % info)
        print("prometheus counted %s requests of %d bytes on ports %s" % ([requests(p) for p in ports], len(SENT), ports))

        watch.terminate()
        out, err = watch.communicate(timeout=30)
        if watch.returncode != 0:
            fail("the watch ended with %d: %s" % (watch.returncode, err))
        return 0
    finally:
        for p in processes:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
