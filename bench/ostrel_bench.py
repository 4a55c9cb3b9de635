#!/usr/bin/env python3
"""Ostrel with its real policy beside vsftpd and pure-ftpd, one run, printed side by side.

    bench/ostrel_bench.py --fixture build-rel/tests/ostrel-fixture [--big-mib 1024] [--small 1000]
                          [--runs 3] [--logins 200] [--sessions 1000] [--peers vsftpd,pure-ftpd]

ostrel-fixture starts with a member account "ftpbench" (all rights in its home, no limits) written
into a private XDG_DATA_HOME, so every command goes through the member lookup, the path mapping,
the rights and the transfer streams. Lines: one RETR and one STOR of a big file (curl), RETR and
STOR of many 4 KiB files (lftp mget/mput in one session), a LIST of 10,000 entries, and the login
time (PASS to its 230 reply on a fresh connection; an upper bound of the event-loop time a login
takes). All servers run at once and the runs of each transfer line are taken in turns, one run
of every server per round, so that a passing load on the machine falls on all of them alike; the
best run counts. The ratio column is Ostrel against the faster peer, above 1 when Ostrel is
better. Below the table, the processor time Ostrel's process spent on each small-file run (the
best run), a figure that the load of the machine moves far less than the loopback round trips.
Then 1,000 logged-in member sessions and Ostrel's resident memory. Peers are started with
../shared/bench/peer-ftpd (needs root); a peer that fails is reported with its own error text.
"""
import argparse
import os
import resource
import shutil
import signal
import socket
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import transfer_bench as tb  # noqa: E402
from listing_bench import Session  # noqa: E402
from ostrelfixture import OstrelFixture, member  # noqa: E402
from sessions_bench import rss_mb  # noqa: E402

tb.PEER_FTPD = os.path.normpath(os.path.join(REPO, "..", "shared", "bench", "peer-ftpd"))
USER, PASS = "ftpbench", "benchpass"


def prepare(work, big_mib, small):
    root = os.path.join(work, "root")
    local = os.path.join(work, "local")
    for d in (os.path.join(root, "small"), os.path.join(root, "up"), os.path.join(root, "flat"),
              os.path.join(local, "small")):
        os.makedirs(d, exist_ok=True)
    os.chmod(work, 0o755)  # the peers serve it as their own local user
    os.chmod(root, 0o755)
    big = os.path.join(root, "big.bin")
    size = big_mib * 1024 * 1024
    if not os.path.exists(big) or os.path.getsize(big) != size:
        block = os.urandom(1024 * 1024)
        with open(big, "wb") as f:
            for _ in range(big_mib):
                f.write(block)
    for i in range(small):
        for d in (os.path.join(root, "small"), os.path.join(local, "small")):
            p = os.path.join(d, "f%04d.bin" % i)
            if not os.path.exists(p):
                with open(p, "wb") as f:
                    f.write(os.urandom(4096))
    flat = os.path.join(root, "flat")
    for i in range(10000):
        p = os.path.join(flat, "file%05d.dat" % i)
        if not os.path.exists(p):
            with open(p, "wb") as f:
                f.write(b"x" * (i % 1000))
    tb.subprocess.run(["cat", big], stdout=tb.subprocess.DEVNULL, check=True)
    return root, local, big, size


def read_reply(sock, buf):
    """One reply, multi-line ones whole (pure-ftpd greets with several lines)."""
    first = None
    while True:
        while b"\r\n" not in buf[0]:
            chunk = sock.recv(4096)
            if not chunk:
                raise RuntimeError("connection closed")
            buf[0] += chunk
        line, _, buf[0] = buf[0].partition(b"\r\n")
        if first is None:
            first = line
            if line[3:4] != b"-":
                return line
        elif line[:3] == first[:3] and line[3:4] == b" ":
            return first


def list_seconds(port, runs):
    s = Session(port, USER, PASS)
    try:
        s.cmd("CWD flat")
        s.listing("LIST")  # warm the caches
        times = []
        for _ in range(runs):
            elapsed, lines = s.listing("LIST")
            if elapsed is None:
                raise RuntimeError("LIST failed: %s" % lines)
            if lines < 10000:
                raise RuntimeError("LIST gave %d lines" % lines)
            times.append(elapsed)
        return statistics.median(times)
    finally:
        s.close()


def login_ms(port, count):
    times = []
    for _ in range(count):
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            buf = [b""]
            read_reply(s, buf)
            s.sendall(b"USER " + USER.encode() + b"\r\n")
            read_reply(s, buf)
            t0 = time.perf_counter()
            s.sendall(b"PASS " + PASS.encode() + b"\r\n")
            r = read_reply(s, buf)
            times.append((time.perf_counter() - t0) * 1000.0)
            if not r.startswith(b"230"):
                raise RuntimeError("login failed: %r" % r)
            s.sendall(b"QUIT\r\n")
    times.sort()
    return statistics.median(times), times[min(len(times) - 1, int(len(times) * 0.99))]


def cpu_seconds(pid):
    """User and system time of a process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(servers, root, local, big, size, a, cpu):
    """Every line for every server. The runs of a line are taken in turns (one run of each server,
    then the next round), so that a passing load on the machine falls on all servers alike; the
    best run counts. cpu gets Ostrel's processor time in its best small-file runs."""
    lines = [
        ("RETR 1 file of %d MiB (MB/s)" % a.big_mib, lambda port: tb.big_retr(port, size)),
        ("STOR 1 file of %d MiB (MB/s)" % a.big_mib,
         lambda port: tb.big_stor(port, size, big, root)),
        ("RETR %d x 4 KiB (MB/s)" % a.small, lambda port: tb.small_retr(port, local, a.small)),
        ("STOR %d x 4 KiB (MB/s)" % a.small,
         lambda port: tb.small_stor(port, root, local, a.small)),
    ]
    r = {name: {} for name in servers}
    for line, fn in lines:
        top = {}
        for _ in range(a.runs):
            for name, (port, pid) in servers.items():
                c0 = cpu_seconds(pid) if pid else 0.0
                value = fn(port)
                used = cpu_seconds(pid) - c0 if pid else 0.0
                if name not in top or value > top[name][0]:
                    top[name] = (value, used)
        for name in servers:
            r[name][line] = top[name][0]
        if "x 4 KiB" in line and "Ostrel" in top:
            cpu.append(top["Ostrel"][1])
    for name, (port, _) in servers.items():
        r[name]["LIST 10,000 (ms)"] = list_seconds(port, a.runs) * 1000.0
        med, p99 = login_ms(port, a.logins)
        r[name]["login median (ms)"] = med
        r[name]["login p99 (ms)"] = p99
    return r


def lower_is_better(line):
    return "(ms)" in line


def sessions_rss(port, pid, count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 2 * count + 256)), hard))
    idle = rss_mb(pid)
    socks = []
    t0 = time.monotonic()
    try:
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", port), timeout=60)
            buf = [b""]
            read_reply(s, buf)
            s.sendall(b"USER %s\r\nPASS %s\r\n" % (USER.encode(), PASS.encode()))
            read_reply(s, buf)
            if not read_reply(s, buf).startswith(b"230"):
                raise RuntimeError("login failed")
            socks.append(s)
        return idle, rss_mb(pid), time.monotonic() - t0
    finally:
        for s in socks:
            s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fixture", default=os.path.join(REPO, "build-rel", "tests", "ostrel-fixture"))
    ap.add_argument("--big-mib", type=int, default=1024)
    ap.add_argument("--small", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--logins", type=int, default=200)
    ap.add_argument("--sessions", type=int, default=1000)
    ap.add_argument("--peers", default="vsftpd,pure-ftpd")
    ap.add_argument("--work", default=None)
    a = ap.parse_args()

    work = a.work or tempfile.mkdtemp(prefix="ostrelbench-", dir="/var/tmp")
    root, local, big, size = prepare(work, a.big_mib, a.small)
    members = [member(USER, PASS, root)]
    # A passive range below the system's ephemeral ports, as the peers have.
    settings = {"pasvrangestart": 20000, "pasvrangesize": 20999, "autoban": 0,
                "maxclientcount": a.sessions + 100}
    os.environ["OSTREL_FIXTURE"] = os.path.abspath(a.fixture)

    results, mem, cpu = {}, None, []
    peers = []  # (name, process, pid)
    try:
        with OstrelFixture(settings=settings, members=members) as srv:
            servers = {"Ostrel": (srv.port, srv.proc.pid)}
            for idx, kind in enumerate(k for k in a.peers.split(",") if k):
                port = 2121 + idx
                try:
                    proc, pid = tb.start_peer(kind, port, root, 21000 + 1000 * idx)
                except Exception as e:  # reported, so that the other figures still print
                    print("%s: %s" % (kind, e), file=sys.stderr)
                    continue
                peers.append((kind, proc, pid))
                servers[kind] = (port, None)
            results = measure(servers, root, local, big, size, a, cpu)
            mem = sessions_rss(srv.port, srv.proc.pid, a.sessions)
    except Exception as e:
        print("benchmark: %s" % e, file=sys.stderr)
    finally:
        for _, proc, pid in peers:
            os.kill(pid, signal.SIGTERM)
            proc.wait()
        try:
            os.remove(os.path.join(root, "up", "big-up.bin"))
        except OSError:
            pass

    names = list(results)
    if not names:
        sys.exit("no results")
    peers = [n for n in names if n != "Ostrel"]
    print("\nOstrel (member through the real policy) beside peer servers, loopback")
    print("%-30s" % "" + "".join("%14s" % n for n in names) +
          ("%20s" % "Ostrel/faster peer" if peers and "Ostrel" in results else ""))
    for line in results[names[0]]:
        row = "%-30s" % line + "".join("%14.2f" % results[n][line] for n in names)
        if peers and "Ostrel" in results:
            if lower_is_better(line):
                top = min(results[p][line] for p in peers)
                ratio = top / results["Ostrel"][line] if results["Ostrel"][line] else 0.0
            else:
                top = max(results[p][line] for p in peers)
                ratio = results["Ostrel"][line] / top if top else 0.0
            row += "%19.2fx" % ratio
        print(row)
    print("(targets: at least 1.0x the faster peer on every line; a member login under 10 ms)")
    if len(cpu) == 2:
        print("\nOstrel's processor time in the best small-file runs: RETR %.2f s, STOR %.2f s "
              "(%d files each)" % (cpu[0], cpu[1], a.small))
    if mem:
        idle, full, secs = mem
        print("\n%d logged-in member sessions (in %.2f s): Ostrel RSS %.1f MB idle, %.1f MB with "
              "them (target < 100 MB)" % (a.sessions, secs, idle, full))
    if not a.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
