#!/usr/bin/env python3
"""The whole Ostrel program under load: a large download alone, then beside 500 logged-in member
sessions, and the main window's status tick while it lists those 500 clients.

    bench/ostrel_app_bench.py --program build-rel/server/ostrel [--sessions 500] [--big-mib 512]
                              [--runs 3]

The program runs offscreen with a private XDG_DATA_HOME holding one member "ftpbench" (all rights,
no limits). It writes what its views show after every status tick into a file (OSTREL_DUMP_VIEWS,
test-only), which carries the tick's duration ("tick_ms": the whole status tick: tray, statistics,
periodic saves and the refills of the client and transfer views). The targets: the download with
the sessions keeps at least 90% of its speed alone, and the tick stays under 20 ms.
"""
import argparse
import ftplib
import json
import os
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
from ostrelfixture import member, write_ini  # noqa: E402

USER, PASS = "ftpbench", "benchpass"


def start(program, work, home):
    xdg = os.path.join(work, "xdg")
    data = os.path.join(xdg, "Ostrel")
    os.makedirs(data, mode=0o700, exist_ok=True)
    write_ini(os.path.join(data, "FtpSettings.LST"), [("ftpsettings", {
        "serverport": 0, "startonstartup": 1, "allowanonymous": 0, "confirmexit": 0,
        "disableupdatecheck": 1, "maxclientcount": 0, "timeout_idle": 3600})])
    write_ini(os.path.join(data, "FtpMembers.LST"),
              [("ftpmembers", {"ftpmembers": 1}), ("ftpmember0", member(USER, PASS, home))])
    run = os.path.join(work, "run")
    os.makedirs(run, mode=0o700, exist_ok=True)
    dump = os.path.join(work, "views.json")
    env = dict(os.environ, XDG_DATA_HOME=xdg, XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_RUNTIME_DIR=run, QT_QPA_PLATFORM="offscreen", OSTREL_DUMP_VIEWS=dump,
               OSTREL_LISTEN_ADDRESS="127.0.0.1")
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    return proc, dump


def views(dump, until, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with open(dump, encoding="utf-8") as f:
                v = json.load(f)
            if until(v):
                return v
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    raise SystemExit("the program's views never showed what was waited for")


def download_mib_s(port, size):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=120)
    ftp.login(USER, PASS)
    got = 0

    def sink(block):
        nonlocal got
        got += len(block)
    t0 = time.perf_counter()
    ftp.retrbinary("RETR big.bin", sink, blocksize=256 * 1024)
    dt = time.perf_counter() - t0
    ftp.quit()
    if got != size:
        raise SystemExit("download short: %d of %d bytes" % (got, size))
    return size / dt / (1024 * 1024)


def login_sessions(port, count):
    socks = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=60)
        f = s.makefile("rb")
        line = f.readline()
        while line[3:4] == b"-":
            line = f.readline()
        s.sendall(("USER %s\r\nPASS %s\r\n" % (USER, PASS)).encode())
        while not f.readline().startswith(b"230 "):
            pass
        socks.append((s, f))
    return socks


def tick_samples(dump, n):
    """Durations of n further status ticks."""
    out, last = [], None
    deadline = time.time() + n * 2.5 + 30
    while len(out) < n and time.time() < deadline:
        try:
            with open(dump, "rb") as f:
                raw = f.read()
            if raw != last:
                last = raw
                out.append(json.loads(raw)["tick_ms"])
        except (OSError, ValueError):
            pass
        time.sleep(0.1)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", required=True)
    ap.add_argument("--sessions", type=int, default=500)
    ap.add_argument("--big-mib", type=int, default=512)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 4 * a.sessions + 256)), hard))

    work = tempfile.mkdtemp(prefix="ostrel-app-bench-")
    home = os.path.join(work, "home")
    os.makedirs(home)
    size = a.big_mib * 1024 * 1024
    block = os.urandom(1024 * 1024)
    with open(os.path.join(home, "big.bin"), "wb") as f:
        for _ in range(a.big_mib):
            f.write(block)
    proc, dump = start(a.program, work, home)
    try:
        port = views(dump, lambda v: v["port"] > 0)["port"]
        alone = [download_mib_s(port, size) for _ in range(a.runs)]
        idle_ticks = tick_samples(dump, 3)
        socks = login_sessions(port, a.sessions)
        views(dump, lambda v: len(v["views"]["clients"]) >= a.sessions)
        loaded = [download_mib_s(port, size) for _ in range(a.runs)]
        ticks = tick_samples(dump, 10)
        best_alone, best_loaded = max(alone), max(loaded)
        print("download of %d MiB alone:             %8.1f MiB/s (best of %d)"
              % (a.big_mib, best_alone, a.runs))
        print("download beside %4d member sessions: %8.1f MiB/s (best of %d)"
              % (a.sessions, best_loaded, a.runs))
        print("speed kept:                           %8.1f %%   (target >= 90 %%)"
              % (100.0 * best_loaded / best_alone))
        print("status tick, no clients:              %8.2f ms median" % statistics.median(idle_ticks))
        print("status tick, %4d clients listed:     %8.2f ms median, %.2f ms worst (target < 20 ms)"
              % (a.sessions, statistics.median(ticks), max(ticks)))
        for s, f in socks:
            f.close()
            s.close()
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
