#!/usr/bin/env python3
"""The web administration under slow clients: the login page's answer time for a client of
another address (127.0.0.2), and the server's resident memory, while nothing else happens, while
one address holds 500 slow connections, while 100 addresses hold 5 each (500 in all), and during
a flood of header lines. A slow connection sends the start of a request and then one byte a
second; those the server closes are opened again.

Then the table of attacks from 32 addresses (127.0.1.1 to 127.0.1.32; --addresses gives other
counts, such as 32,64,200), 16 connections each, that every connection of another address must
survive: silent connections, a header byte every 2 s, a kept-alive GET every 4 s, and kept-alive
wrong logins past the free failures. Each connection the server closes is opened again. For
each: how many of the probes got their page within 1 s, and the answer times.

    bench/web_bench.py [--fixture build-rel/tests/e2e/web/ostrel-web-fixture] [--slow 500]
                       [--probes 200] [--seconds 5] [--attack-seconds 20] [--only-attacks]
                       [--addresses 32]
"""
import argparse
import os
import re
import select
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


def read_until_closed(s):
    """Everything the socket brings until the server closes it; the socket is closed."""
    chunks = []
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        chunks.append(chunk)
    s.close()
    return b"".join(chunks)


def probe(port, timeout=30):
    """Seconds to the whole login page over a fresh connection from 127.0.0.2; None if refused."""
    start = time.perf_counter()
    try:
        s = socket.socket()
        s.bind(("127.0.0.2", 0))
        s.settimeout(timeout)
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        data = read_until_closed(s)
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
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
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
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        while sent < megabytes << 20:
            s.sendall(lines)
            sent += len(lines)
    except OSError:
        pass
    s.close()


def login_form(port, source):
    """The login page's token and any cookie it sets, fetched from the source address."""
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    data = read_until_closed(s)
    token = re.search(rb'name="token" value="(\w+)"', data)
    cookie = re.search(rb"Set-Cookie: ([^;\r\n]+)", data, re.I)
    return (token.group(1).decode() if token else "", cookie.group(1).decode() if cookie else "")


class Attack:
    """16 connections from each of 32 addresses in one of four kinds; each connection that the
    server closes is opened again (at most twice a second)."""

    PER = 16

    def __init__(self, port, kind, addresses=32):
        self.port = port
        self.kind = kind
        self.sources = ["127.0.1.%d" % (1 + i) for i in range(addresses)]
        self.forms = {}
        if kind == "login":
            for src in self.sources:
                self.forms[src] = login_form(port, src)
        self.conns = [{"src": src, "sock": None, "next": 0.0, "opened": 0.0}
                      for src in self.sources for _ in range(self.PER)]
        self.answers = 0
        self.reopened = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def request(self, c):
        if self.kind == "get":
            return b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        token, cookie = self.forms[c["src"]]
        body = ("token=%s&username=admin&password=wrong" % token).encode()
        head = ("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1:%d\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n"
                % (self.port, len(body)))
        if cookie:
            head += "Cookie: %s\r\n" % cookie
        return head.encode() + b"\r\n" + body

    def open(self, c, now):
        if c["sock"] is not None:
            c["sock"].close()
            c["sock"] = None
            self.reopened += 1
        if now - c["opened"] < 0.5:
            return
        c["opened"] = now
        try:
            s = socket.socket()
            s.bind((c["src"], 0))
            s.settimeout(1)
            s.connect(("127.0.0.1", self.port))
            s.setblocking(False)
            c["sock"] = s
            c["next"] = now
            if self.kind == "drip":
                s.send(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: ")
                c["next"] = now + 2
        except OSError:
            pass

    def run(self):
        while not self.stop.is_set():
            now = time.monotonic()
            for c in self.conns:
                s = c["sock"]
                if s is None:
                    self.open(c, now)
                    continue
                try:
                    data = s.recv(65536)
                    if not data:
                        self.open(c, now)
                        continue
                    self.answers += data.count(b"</html>")
                    if self.kind == "login" and b"</html>" in data:
                        c["next"] = now
                except BlockingIOError:
                    pass
                except OSError:
                    self.open(c, now)
                    continue
                if c["next"] is None or now < c["next"]:
                    continue
                try:
                    if self.kind == "drip":
                        s.send(b"a")
                        c["next"] = now + 2
                    elif self.kind == "get":
                        s.send(self.request(c))
                        c["next"] = now + 4
                    elif self.kind == "login":
                        s.send(self.request(c))
                        c["next"] = None  # the next one once this is answered
                    else:
                        c["next"] = None
                except OSError:
                    self.open(c, now)
            time.sleep(0.05)

    def held(self):
        return sum(1 for c in self.conns if c["sock"] is not None)

    def close(self):
        self.stop.set()
        self.thread.join()
        for c in self.conns:
            if c["sock"] is not None:
                c["sock"].close()


def measure_attack(port, kind, seconds, addresses=32):
    attack = Attack(port, kind, addresses)
    time.sleep(min(8.0, seconds / 2))  # the bounds and the login delays take hold
    answered = within = 0
    times = []
    tries = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        tries += 1
        t = probe(port, timeout=5)
        if t is not None:
            answered += 1
            times.append(t)
            within += t < 1.0
        time.sleep(0.2)
    held = attack.held()
    answers = attack.answers
    attack.close()
    times.sort()
    figures = ("median %.1f ms, max %.1f ms" % (statistics.median(times) * 1000, times[-1] * 1000)
               if times else "no answer")
    return "%d of %d within 1 s (%d answered), %s; attack: %d held, %d answers" % (
        within, tries, answered, figures, held, answers)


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
    parser.add_argument("--attack-seconds", type=float, default=20.0)
    parser.add_argument("--only-attacks", action="store_true")
    parser.add_argument("--addresses", default="32",
                        help="attacking address counts, comma-separated (at most 254)")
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
            if not args.only_attacks:
                classic(port, proc, args)
            for addresses in (int(a) for a in args.addresses.split(",")):
                for kind, what in (("silent", "silent"), ("drip", "a header byte every 2 s"),
                                   ("get", "a kept-alive GET every 4 s"),
                                   ("login", "kept-alive wrong logins")):
                    print("%-44s %s; RSS %.1f MB" % (
                        "%d x %d, %s:" % (addresses, Attack.PER, what),
                        measure_attack(port, kind, args.attack_seconds, addresses),
                        rss_mb(proc.pid)), flush=True)
                    time.sleep(6)  # the leftovers close
        finally:
            proc.stdin.close()
            proc.wait()


def classic(port, proc, args):
    """The lines of the first table: idle, slow clients and a header flood."""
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


if __name__ == "__main__":
    main()
