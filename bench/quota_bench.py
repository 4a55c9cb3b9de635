#!/usr/bin/env python3
"""A member's quota must not stall the other sessions: a member whose home holds 100,000 files
and who has a quota logs in and uploads in a loop (every STOR takes the quota test), or asks ALLO
in a loop, while another session measures its NOOP round trip. Target: the worst round trip
stays under 20 ms on every line.

    bench/quota_bench.py --fixture build-rel/tests/ostrel-fixture [--files 100000] [--seconds 5]

Needs a Release ostrel-fixture (-DOSTREL_PARTS="engine;components;server"). Each line starts a
fresh server, so the home is counted anew: the member logs in during the measured time. The
"first reply" column is how long the member's first command after its login waited (its own
commands wait while its home is counted; the other sessions must not).
"""
import argparse
import multiprocessing
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
from fairness_bench import Session, probe_while  # noqa: E402
from ostrelfixture import OstrelFixture, member  # noqa: E402

QUOTA = 1 << 40  # never reached: every upload is tested and accepted


def login(port, user):
    s = Session(port, login=False)
    s.cmd("USER " + user)
    r = s.cmd("PASS pw")
    if not r.startswith("230"):
        raise RuntimeError("login of %s failed: %s" % (user, r))
    return s


def upload(s, name):
    d = s.pasv()
    r = s.cmd("STOR " + name)
    if not r.startswith("150"):
        raise RuntimeError("STOR refused: " + r)
    d.sendall(b"u" * 1000)
    d.close()
    s.reply()


def upload_loop(port, stop, first, count):
    s = login(port, "quota")
    t = time.monotonic()
    s.cmd("TYPE I")
    first.value = (time.monotonic() - t) * 1000
    n = 0
    while not stop.is_set():
        upload(s, "up-%d.bin" % (n % 50))
        n += 1
    count.value = n
    s.close()


def allo_loop(port, stop, first, count):
    s = login(port, "quota")
    t = time.monotonic()
    s.cmd("TYPE I")
    first.value = (time.monotonic() - t) * 1000
    upload(s, "allo.bin")  # ALLO takes the quota test for the file named last
    n = 0
    while not stop.is_set():
        r = s.cmd("ALLO 1")
        if not r.startswith("200 ALLO Ok"):
            raise RuntimeError("ALLO: " + r)
        n += 1
    count.value = n
    s.close()


def measure(port, action, seconds):
    probe = login(port, "probe")
    # The busy client runs in a process of its own, so that its work never delays the probe.
    stop = multiprocessing.Event()
    first = multiprocessing.Value("d", -1.0)
    count = multiprocessing.Value("i", 0)
    worker = multiprocessing.Process(target=action, args=(port, stop, first, count))
    rtts = probe_while(probe, worker, stop, seconds)
    if worker.exitcode != 0:
        raise RuntimeError("the busy client failed")
    return rtts, first.value, count.value


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fixture", default=os.path.join(HERE, "..", "build-rel", "tests",
                                                      "ostrel-fixture"))
    ap.add_argument("--files", type=int, default=100000)
    ap.add_argument("--seconds", type=float, default=5)
    args = ap.parse_args()
    os.environ["OSTREL_FIXTURE"] = os.path.abspath(args.fixture)

    root = tempfile.mkdtemp(prefix="quotabench-")
    try:
        home = os.path.join(root, "home")
        per = 1000
        for i in range(args.files):
            if i % per == 0:
                folder = os.path.join(home, "d%04d" % (i // per))
                os.makedirs(folder)
            with open(os.path.join(folder, "f%06d" % i), "wb") as f:
                f.write(b"q" * 100)
        probe_home = os.path.join(root, "probe")
        os.makedirs(probe_home)
        with_quota = [member("quota", "pw", home, foldersize=QUOTA),
                      member("probe", "pw", probe_home)]
        # The same member without a quota: the floor that the machine's load sets.
        without = [member("quota", "pw", home), member("probe", "pw", probe_home)]
        print("NOOP round trip of another session (ms) while a member with a quota and %d files "
              "in its home works; target: worst < 20" % args.files)
        print("%-26s %8s %8s %8s %6s %12s %8s" % ("while the member does", "median", "p99",
                                                   "worst", "n", "first reply", "done"))
        lines = (("STOR in a loop", upload_loop, with_quota),
                 ("ALLO 1 in a loop", allo_loop, with_quota),
                 ("STOR, no quota (floor)", upload_loop, without))
        for name, action, members in lines:
            with OstrelFixture(members=members) as fx:
                rtts, first, count = measure(fx.port, action, args.seconds)
            rtts.sort()
            p99 = rtts[min(len(rtts) - 1, int(len(rtts) * 0.99))]
            print("%-26s %8.2f %8.2f %8.2f %6d %9.0f ms %8d %s"
                  % (name, statistics.median(rtts), p99, rtts[-1], len(rtts), first, count,
                     "ok" if rtts[-1] < 20 else "SLOW"))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
