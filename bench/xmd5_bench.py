#!/usr/bin/env python3
"""XMD5 of a large file on the session's worker thread, against md5sum of the same file, and the
NOOP round trip of another session while the checksum runs.

    bench/xmd5_bench.py [--fixture build-rel/tests/ftp-fixture] [--size-mib 1024] [--runs 3]

Prints the best of the runs for md5sum and XMD5, their ratio, and the NOOP round trips measured
while XMD5 was busy (median, 99th percentile, maximum). Use a Release build of ftp-fixture.
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import time


class Control:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=600)
        self.buf = b""
        self.reply()
        self.cmd("USER test")
        self.cmd("PASS test")

    def reply(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("connection closed")
            self.buf += chunk
        line, _, self.buf = self.buf.partition(b"\r\n")
        return line.decode()

    def send(self, text):
        self.sock.sendall(text.encode() + b"\r\n")

    def cmd(self, text):
        self.send(text)
        return self.reply()

    def ready(self):
        self.sock.setblocking(False)
        try:
            chunk = self.sock.recv(4096)
            if chunk:
                self.buf += chunk
        except BlockingIOError:
            pass
        finally:
            self.sock.setblocking(True)
        return b"\r\n" in self.buf


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--fixture", default=os.path.join(here, "..", "build-rel", "tests",
                                                      "ftp-fixture"))
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="xmd5-bench-")
    try:
        path = os.path.join(root, "big.bin")
        block = os.urandom(1 << 20)
        with open(path, "wb") as f:
            for i in range(args.size_mib):
                f.write(block[i % 7:] + block[:i % 7])
        subprocess.run(["md5sum", path], capture_output=True, check=True)  # warm the cache

        md5sum_times = []
        expected = None
        for _ in range(args.runs):
            t = time.perf_counter()
            out = subprocess.run(["md5sum", path], capture_output=True, text=True, check=True)
            md5sum_times.append(time.perf_counter() - t)
            expected = out.stdout.split()[0].upper()

        proc = subprocess.Popen([args.fixture, "--root", root, "--port", "0",
                                 "--md5-thread-size", "1"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            port = int(proc.stdout.readline().split()[1])
            busy = Control(port)
            other = Control(port)
            xmd5_times = []
            noop_ms = []
            for _ in range(args.runs):
                t = time.perf_counter()
                busy.send("XMD5 big.bin")
                while not busy.ready():
                    s = time.perf_counter()
                    r = other.cmd("NOOP")
                    noop_ms.append((time.perf_counter() - s) * 1000)
                    assert r.startswith("200 "), r
                    time.sleep(0.002)
                reply = busy.reply()
                xmd5_times.append(time.perf_counter() - t)
                assert reply == "250 " + expected, (reply, expected)
        finally:
            proc.terminate()
            proc.wait(timeout=20)

        best_md5sum = min(md5sum_times)
        best_xmd5 = min(xmd5_times)
        noop_ms.sort()
        p99 = noop_ms[min(len(noop_ms) - 1, int(len(noop_ms) * 0.99))]
        mib = args.size_mib
        print("file                %d MiB (page cache warm)" % mib)
        print("md5sum              %.3f s  (%.0f MiB/s)" % (best_md5sum, mib / best_md5sum))
        print("XMD5 on the worker  %.3f s  (%.0f MiB/s, reply round trip included)"
              % (best_xmd5, mib / best_xmd5))
        print("XMD5 / md5sum       %.3f" % (best_xmd5 / best_md5sum))
        print("NOOP while busy     %d round trips: median %.3f ms, p99 %.3f ms, max %.3f ms"
              % (len(noop_ms), statistics.median(noop_ms), p99, noop_ms[-1]))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
