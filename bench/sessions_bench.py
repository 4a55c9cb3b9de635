#!/usr/bin/env python3
"""Many sessions on one thread: opens N logged-in control connections to ftp-fixture, then measures
the NOOP round trip (median and 99th percentile) and the server's resident memory.

    bench/sessions_bench.py [--fixture build/tests/ftp-fixture] [--sessions 1000] [--noops 5000]
"""
import argparse
import os
import random
import resource
import shutil
import socket
import statistics
import subprocess
import tempfile
import time


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for l in f:
            if l.startswith("VmRSS:"):
                return int(l.split()[1]) / 1024.0
    return 0.0


def read_reply(sock, buf):
    while b"\r\n" not in buf[0]:
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError("connection closed")
        buf[0] += chunk
    line, _, rest = buf[0].partition(b"\r\n")
    buf[0] = rest
    return line


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--fixture", default=os.path.join(here, "..", "build", "tests", "ftp-fixture"))
    ap.add_argument("--sessions", type=int, default=1000)
    ap.add_argument("--noops", type=int, default=5000)
    args = ap.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, max(soft, 2 * args.sessions + 256))
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))

    root = tempfile.mkdtemp(prefix="sessbench-")
    proc = subprocess.Popen([args.fixture, "--root", root, "--port", "0"], stdout=subprocess.PIPE,
                            text=True)
    try:
        port = int(proc.stdout.readline().split()[1])
        rss_idle = rss_mb(proc.pid)
        socks = []
        t0 = time.monotonic()
        for _ in range(args.sessions):
            s = socket.create_connection(("127.0.0.1", port))
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            buf = [b""]
            read_reply(s, buf)
            s.sendall(b"USER test\r\nPASS test\r\n")
            read_reply(s, buf)
            if not read_reply(s, buf).startswith(b"230"):
                raise RuntimeError("login failed")
            socks.append((s, buf))
        t_login = time.monotonic() - t0
        rss_all = rss_mb(proc.pid)

        times = []
        rnd = random.Random(1)
        for _ in range(args.noops):
            s, buf = socks[rnd.randrange(len(socks))]
            t = time.perf_counter()
            s.sendall(b"NOOP\r\n")
            read_reply(s, buf)
            times.append((time.perf_counter() - t) * 1000.0)
        times.sort()
        p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
        print("sessions logged in       %d (in %.2f s)" % (len(socks), t_login))
        print("server RSS idle          %.1f MB" % rss_idle)
        print("server RSS with sessions %.1f MB (target < 100 MB)" % rss_all)
        print("NOOP round trip median   %.3f ms (target < 1 ms)" % statistics.median(times))
        print("NOOP round trip p99      %.3f ms" % p99)
        for s, _ in socks:
            s.close()
    finally:
        proc.terminate()
        proc.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
