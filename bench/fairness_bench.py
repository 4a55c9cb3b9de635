#!/usr/bin/env python3
"""One client must not stall the others: while one client does something heavy or floods the
server, another session measures its NOOP round trip. Target: the worst round trip stays under
50 ms for every line. Every line starts a fresh server, so that what a first run costs (memory
the process has not used yet) falls into it.

    bench/fairness_bench.py [--fixture build-rel/tests/ftp-fixture] [--entries 400000]
                            [--only TEXT] [--port N]
"""
import argparse
import multiprocessing
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import time


class Session:
    def __init__(self, port, login=True):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.reply()
        if login:
            self.cmd("USER test")
            self.cmd("PASS test")

    def reply(self):
        while True:
            while b"\r\n" not in self.buf:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return ""
                self.buf += chunk
            line, _, self.buf = self.buf.partition(b"\r\n")
            text = line.decode("latin-1")
            if len(text) < 4 or text[3] != "-":
                return text

    def cmd(self, line):
        self.sock.sendall(line.encode() + b"\r\n")
        return self.reply()

    def pasv(self):
        r = self.cmd("PASV")
        n = r[r.index("(") + 1:r.index(")")].split(",")
        return socket.create_connection(("127.0.0.1", int(n[4]) * 256 + int(n[5])), timeout=120)

    def close(self):
        self.sock.close()


def drain(conn):
    while conn.recv(1 << 20):
        pass
    conn.close()


def nlst_pipelined(port, stop):
    s = Session(port)
    s.cmd("CWD /big")
    for _ in range(10):
        d = s.pasv()
        s.sock.sendall(b"NLST\r\n")
        drain(d)
        s.reply()
        s.reply()
    s.close()


def mlst_pipelined(port, stop):
    s = Session(port)
    s.cmd("CWD /big")
    s.sock.sendall(b"MLST *\r\n" * 5)
    for _ in range(5):
        s.reply()
    s.close()


def site_index(port, stop):
    s = Session(port)
    s.cmd("CWD /big")
    s.cmd("SITE INDEX")
    s.close()


def noop_flood(port, stop):
    socks = [Session(port, login=False) for _ in range(2)]
    data = b"NOOP\r\n" * 20000
    for s in socks:
        s.sock.settimeout(0.2)
    while not stop.is_set():
        for s in socks:
            try:
                s.sock.send(data)
            except OSError:
                pass
    for s in socks:
        s.close()


def leave_during_list(port, stop):
    while not stop.is_set():
        s = Session(port)
        s.pasv()
        s.sock.sendall(b"LIST -R\r\n")
        time.sleep(0.5)
        s.close()


def probe_while(probe, worker, stop, seconds):
    """Starts the busy worker, measures the probe's NOOP round trips (ms) for the given time,
    then tells the worker to stop and waits for it; the probe is closed at the end."""
    rtts = []
    worker.start()
    end = time.monotonic() + seconds
    while worker.is_alive() or time.monotonic() < end:
        t = time.monotonic()
        probe.cmd("NOOP")
        rtts.append((time.monotonic() - t) * 1000)
        if time.monotonic() >= end:
            stop.set()
        time.sleep(0.002)
    worker.join()
    probe.close()
    return rtts


def measure(port, action, seconds):
    probe = Session(port)
    # The busy client runs in a process of its own: as a thread it would hold the interpreter
    # lock while it parses a large reply, and the probe would measure that wait, not the server.
    stop = multiprocessing.Event()
    worker = multiprocessing.Process(target=action, args=(port, stop))
    return probe_while(probe, worker, stop, seconds)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--fixture",
                    default=os.path.join(here, "..", "build-rel", "tests", "ftp-fixture"))
    ap.add_argument("--entries", type=int, default=400000)
    ap.add_argument("--seconds", type=float, default=5)
    ap.add_argument("--only", default="", help="run only the lines whose name holds this text")
    ap.add_argument("--port", type=int, default=0, help="the server's port (0: the system picks)")
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="fairbench-")
    big = os.path.join(root, "big")
    os.mkdir(big)
    for i in range(args.entries):
        os.close(os.open(os.path.join(big, "entry-%07d" % i), os.O_CREAT | os.O_WRONLY))
    try:
        print("NOOP round trip of another session (ms), folder of %d entries; target: worst < 50"
              % args.entries)
        print("%-32s %8s %8s %8s %6s" % ("while one client does", "median", "p99", "worst", "n"))
        lines = [("10 NLST of the folder", nlst_pipelined),
                 ("5 pipelined MLST *", mlst_pipelined),
                 ("SITE INDEX of the folder", site_index),
                 ("two unauthenticated NOOP floods", noop_flood),
                 ("disconnects during LIST -R", leave_during_list)]
        for name, action in lines:
            if args.only not in name:
                continue
            proc = subprocess.Popen([args.fixture, "--root", root, "--port", str(args.port),
                                     "--login-timeout", "5"], stdout=subprocess.PIPE, text=True)
            try:
                port = int(proc.stdout.readline().split()[1])
                rtts = sorted(measure(port, action, args.seconds))
            finally:
                proc.terminate()
                proc.wait()
            p99 = rtts[min(len(rtts) - 1, int(len(rtts) * 0.99))]
            print("%-32s %8.2f %8.2f %8.2f %6d %s" % (name, statistics.median(rtts), p99, rtts[-1],
                                                     len(rtts), "ok" if rtts[-1] < 50 else "SLOW"),
                  flush=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
