#!/usr/bin/env python3
"""Many sessions on one thread: opens N logged-in control connections to ftp-fixture, then measures
the NOOP round trip (median and 99th percentile) and the server's resident memory. Several counts
run one after the other in one call, each against a fresh server.

With --download-mb, a new client then logs in, lists and downloads a file of that size while the
N sessions stay open, and the same is done on an idle server first (best of three each); the line
compares the two speeds (target: at least 80% of the idle speed).

    bench/sessions_bench.py [--fixture build/tests/ftp-fixture] [--sessions 1000 10000]
                            [--noops 5000] [--download-mb 1024] [--dispatcher epoll|qt]
"""
import argparse
import ftplib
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


def start_fixture(args, root):
    env = dict(os.environ)
    if args.dispatcher:
        env["OSTREL_DISPATCHER"] = args.dispatcher
    proc = subprocess.Popen([args.fixture, "--root", root, "--port", "0"], stdout=subprocess.PIPE,
                            text=True, env=env)
    port = int(proc.stdout.readline().split()[1])
    return proc, port


def stop_fixture(proc):
    proc.terminate()
    proc.wait()


def download(port, name, size):
    """Logs in, lists the folder and downloads the file; returns the speed in MB/s."""
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=600)
    ftp.login("test", "test")
    listing = []
    ftp.retrlines("LIST", listing.append)
    got = [0]

    def sink(block):
        got[0] += len(block)

    t = time.monotonic()
    ftp.retrbinary("RETR " + name, sink, blocksize=1 << 20)
    secs = time.monotonic() - t
    ftp.quit()
    if got[0] != size or not any(name in l for l in listing):
        raise RuntimeError("download incomplete: %d of %d bytes" % (got[0], size))
    return size / (1024.0 * 1024.0) / secs


def best_download(port, size, runs=3):
    """The best of a few downloads: one slow run on a shared machine says little."""
    return max(download(port, "big.bin", size) for _ in range(runs))


def run(args, root, count, idle_speed):
    proc, port = start_fixture(args, root)
    try:
        rss_idle = rss_mb(proc.pid)
        socks = []
        t0 = time.monotonic()
        for _ in range(count):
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
        print("--- %d sessions (%s dispatcher)" % (count, args.dispatcher or "default"))
        print("sessions logged in       %d (in %.2f s)" % (len(socks), t_login))
        print("server RSS idle          %.1f MB" % rss_idle)
        print("server RSS with sessions %.1f MB (%.1f KB per session)" %
              (rss_all, (rss_all - rss_idle) * 1024.0 / max(1, len(socks))))
        print("NOOP round trip median   %.3f ms" % statistics.median(times))
        print("NOOP round trip p99      %.3f ms" % p99)
        if idle_speed:
            speed = best_download(port, args.download_mb << 20)
            print("download beside sessions %.0f MB/s (%.0f%% of %.0f MB/s on an idle server)" %
                  (speed, 100.0 * speed / idle_speed, idle_speed))
            print("server RSS after it      %.1f MB" % rss_mb(proc.pid))
        for s, _ in socks:
            s.close()
    finally:
        stop_fixture(proc)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--fixture", default=os.path.join(here, "..", "build", "tests", "ftp-fixture"))
    ap.add_argument("--sessions", type=int, nargs="+", default=[1000])
    ap.add_argument("--noops", type=int, default=5000)
    ap.add_argument("--download-mb", type=int, default=0,
                    help="size of the file downloaded beside the sessions (0: no download)")
    ap.add_argument("--dispatcher", choices=["epoll", "qt"], default=None,
                    help="event dispatcher of the server (OSTREL_DISPATCHER)")
    args = ap.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, max(soft, 2 * max(args.sessions) + 256))
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    if want < max(args.sessions) + 64:
        raise SystemExit("open file limit %d is too low for %d sessions" %
                         (want, max(args.sessions)))

    root = tempfile.mkdtemp(prefix="sessbench-")
    try:
        idle_speed = 0.0
        if args.download_mb > 0:
            # A sparse file: the pages come from memory, so the figure is the server's, not
            # the disk's.
            with open(os.path.join(root, "big.bin"), "wb") as f:
                f.truncate(args.download_mb << 20)
            proc, port = start_fixture(args, root)
            try:
                download(port, "big.bin", args.download_mb << 20)  # warms the page cache
                idle_speed = best_download(port, args.download_mb << 20)
            finally:
                stop_fixture(proc)
            print("download on idle server  %.0f MB/s (%d MB)" % (idle_speed, args.download_mb))
        for count in args.sessions:
            run(args, root, count, idle_speed)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
