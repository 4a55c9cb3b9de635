#!/usr/bin/env python3
"""The web administration under slow clients: the login page's answer time for a client of
another address (127.0.0.2), and the server's resident memory, while nothing else happens, while
one address holds 500 slow connections, while 100 addresses hold 5 each (500 in all), and during
a flood of header lines. A slow connection sends the start of a request and then one byte a
second; those the server closes are opened again.

    bench/web_bench.py [--fixture build-rel/tests/e2e/web/ostrel-web-fixture] [--slow 500]
                       [--probes 200] [--seconds 5]
"""
import argparse
import os
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sessions_bench import rss_mb  # noqa: E402


def probe(port):
    """Seconds to the whole login page over a fresh connection from 127.0.0.2; None if refused."""
    start = time.perf_counter()
    try:
        s = socket.socket()
        s.bind(("127.0.0.2", 0))
        s.settimeout(30)
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        s.close()
    except OSError:
        return None
    return time.perf_counter() - start if b"Try to login" in data else None


class SlowClients:
    """Connections that never finish their request, from the given source addresses."""

    def __init__(self, port, sources):
        self.port = port
        self.sources = sources
        self.sockets = [None] * len(sources)
        self.opened = 0
        self.refused = 0
        self.stop = threading.Event()
        for i in range(len(sources)):
            self.open(i)
        self.thread = threading.Thread(target=self.drip, daemon=True)
        self.thread.start()

    def open(self, i):
        try:
            s = socket.socket()
            s.bind((self.sources[i], 0))
            s.connect(("127.0.0.1", self.port))
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ")
            s.setblocking(False)
            self.sockets[i] = s
            self.opened += 1
        except OSError:
            self.sockets[i] = None
            self.refused += 1

    def held(self):
        count = 0
        for s in self.sockets:
            if s is None:
                continue
            try:
                if s.recv(1, socket.MSG_PEEK) == b"":
                    continue
            except BlockingIOError:
                count += 1
            except OSError:
                continue
        return count

    def drip(self):
        while not self.stop.wait(1.0):
            for i, s in enumerate(self.sockets):
                try:
                    if s is None or s.recv(1, socket.MSG_PEEK) == b"":
                        raise OSError
                except BlockingIOError:
                    try:
                        s.send(b"a")
                        continue
                    except OSError:
                        pass
                except OSError:
                    pass
                if s is not None:
                    s.close()
                self.open(i)

    def close(self):
        self.stop.set()
        self.thread.join()
        for s in self.sockets:
            if s is not None:
                s.close()


def header_flood(port, megabytes):
    s = socket.create_connection(("127.0.0.1", port))
    lines = b"a:b\r\n" * 4096
    sent = 0
    try:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
        while sent < megabytes << 20:
            s.sendall(lines)
            sent += len(lines)
    except OSError:
        pass
    s.close()


def measure(port, probes, seconds):
    times = []
    refused = 0
    end = time.monotonic() + seconds
    while len(times) + refused < probes or time.monotonic() < end:
        t = probe(port)
        if t is None:
            refused += 1
        else:
            times.append(t)
        if len(times) + refused >= probes and time.monotonic() >= end:
            break
        time.sleep(max(0.0, seconds / probes - 0.001))
    if not times:
        return "no answer (%d refused)" % refused
    times.sort()
    return "answer median %.2f ms, 99%% %.2f ms, max %.2f ms%s" % (
        statistics.median(times) * 1000, times[int(len(times) * 0.99) - 1] * 1000,
        times[-1] * 1000, ", %d refused" % refused if refused else "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixture", default="build-rel/tests/e2e/web/ostrel-web-fixture")
    parser.add_argument("--slow", type=int, default=500)
    parser.add_argument("--probes", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    with tempfile.TemporaryDirectory(prefix="web-bench-") as tmp:
        env = dict(os.environ, OSTREL_WEB_PASSWORD="bench-Pw-1", XDG_DATA_HOME=tmp,
                   XDG_CONFIG_HOME=tmp, XDG_RUNTIME_DIR=tmp)
        proc = subprocess.Popen([args.fixture], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                env=env, text=True)
        port = int(proc.stdout.readline().split()[1])
        try:
            probe(port)
            print("%-44s %s; RSS %.1f MB" % ("idle:", measure(port, args.probes, args.seconds),
                                             rss_mb(proc.pid)))

            slow = SlowClients(port, ["127.0.0.1"] * args.slow)
            time.sleep(0.5)
            held = slow.held()
            line = measure(port, args.probes, args.seconds)
            print("%-44s %s; RSS %.1f MB (held %d, refused at once %d)" % (
                "%d slow connections from one address:" % args.slow, line, rss_mb(proc.pid),
                held, args.slow - held))
            slow.close()
            time.sleep(0.5)

            per = 5
            sources = ["127.0.%d.%d" % (1 + i // 250, 1 + i % 250)
                       for i in range(args.slow // per) for _ in range(per)]
            slow = SlowClients(port, sources)
            time.sleep(0.5)
            held = slow.held()
            line = measure(port, args.probes, args.seconds)
            print("%-44s %s; RSS %.1f MB (held %d)" % (
                "%d slow connections from %d addresses:" % (len(sources), len(sources) // per),
                line, rss_mb(proc.pid), held))
            slow.close()
            time.sleep(0.5)

            before = rss_mb(proc.pid)
            floods = [threading.Thread(target=header_flood, args=(port, 20)) for _ in range(3)]
            for t in floods:
                t.start()
            for t in floods:
                t.join()
            print("%-44s RSS %.1f MB before, %.1f MB after" % (
                "header flood, 3 x 20 MB at once:", before, rss_mb(proc.pid)))
        finally:
            proc.stdin.close()
            proc.wait()


if __name__ == "__main__":
    main()
