#!/usr/bin/env python3
"""Loopback transfer throughput of ftp-fixture beside two peer servers, printed side by side.

    bench/transfer_bench.py --fixture build-rel/tests/ftp-fixture [--big-mib 1024] [--small 1000]
                            [--peers vsftpd,pure-ftpd] [--work DIR] [--no-slow]

Lines: one RETR of a big file and one STOR of it as a new file and over the file it made (curl),
RETR and STOR of many 4 KiB files (lftp mget and mput of plain names in one session),
each in MB/s (10^6 bytes per second; the best of --runs runs), with the ratio of ftp-fixture to the
faster peer. Then a speed-limited download (--slow-user at 1 MB/s) runs while the normal user
downloads the big file: the normal user's throughput against its throughput alone, and the limited
rate against its target. Peers are started with ../shared/bench/peer-ftpd beside the repository (needs root).
"""
import argparse
import ftplib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# The peer script lives in the shared folder beside the repository.
PEER_FTPD = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                          "shared", "bench", "peer-ftpd"))


def start_fixture(exe, root, extra=()):
    p = subprocess.Popen([exe, "--root", root, "--port", "0", "--user", "ftpbench", "--pass",
                          "benchpass", *extra], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True)
    line = p.stdout.readline()
    if not line.startswith("port "):
        p.kill()
        raise RuntimeError("ftp-fixture did not start")
    return p, int(line.split()[1])


def start_peer(kind, port, root, pasv):
    p = subprocess.Popen([PEER_FTPD, kind, str(port), root, str(pasv)], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    if not line.startswith("port "):
        err = p.stderr.read()
        p.kill()
        raise RuntimeError("%s did not start: %s" % (kind, err.strip()[-300:]))
    pid = int(line.split()[3])
    return p, pid


def check_login(name, port, user="ftpbench", pw="benchpass"):
    """Logs in once so that a server refusing the account says why in its own words."""
    try:
        f = ftplib.FTP()
        f.connect("127.0.0.1", port, timeout=30)
        f.login(user, pw)
        f.quit()
    except ftplib.all_errors as e:
        raise RuntimeError("%s refused the benchmark login: %s" % (name, e))


def curl(args):
    out = subprocess.run(["curl", "-s", "-S", "--ftp-pasv", "--disable-epsv", *args],
                         capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        raise RuntimeError("curl failed: %s" % out.stderr.strip())
    return out.stdout


def url(port, path, user="ftpbench", pw="benchpass"):
    return "ftp://%s:%s@127.0.0.1:%d/%s" % (user, pw, port, path)


def best(fn, runs):
    return max(fn() for _ in range(runs))


def big_retr(port, size):
    t0 = time.monotonic()
    curl(["-o", "/dev/null", url(port, "big.bin")])
    return size / (time.monotonic() - t0) / 1e6


def big_stor(port, size, src, root=None):
    """One upload to up/big-up.bin; with root given, to a new file (an earlier one is removed
    and the disk has written out what was pending, so every server starts alike)."""
    if root is not None:
        try:
            os.remove(os.path.join(root, "up", "big-up.bin"))
        except OSError:
            pass
        os.sync()
    t0 = time.monotonic()
    curl(["-T", src, url(port, "up/big-up.bin")])
    return size / (time.monotonic() - t0) / 1e6


def lftp(port, script):
    cmd = ("set ftp:ssl-allow false; set ftp:passive-mode true; set ftp:prefer-epsv false; "
           "set net:max-retries 1; "
           "set cmd:fail-exit true; open -u ftpbench,benchpass -p %d 127.0.0.1; %s" % (port, script))
    out = subprocess.run(["lftp", "-c", cmd], capture_output=True, text=True, timeout=900)
    if out.returncode != 0:
        raise RuntimeError("lftp failed: %s" % out.stderr.strip()[-300:])


def small_names(count):
    return ["f%04d.bin" % i for i in range(count)]


def small_retr(port, local, count):
    # Plain names: no listing is needed on the server.
    dst = os.path.join(local, "get")
    shutil.rmtree(dst, ignore_errors=True)
    os.makedirs(dst)
    names = " ".join("small/" + n for n in small_names(count))
    t0 = time.monotonic()
    lftp(port, "mget -O %s %s" % (dst, names))
    elapsed = time.monotonic() - t0
    if len(os.listdir(dst)) != count:
        raise RuntimeError("mget fetched %d files" % len(os.listdir(dst)))
    return count * 4096 / elapsed / 1e6


def small_stor(port, root, local, count):
    dst = os.path.join(root, "up", "small")
    shutil.rmtree(dst, ignore_errors=True)
    os.makedirs(dst)
    shutil.chown(dst, "ftpbench") if has_user("ftpbench") else None
    names = " ".join(os.path.join(local, "small", n) for n in small_names(count))
    t0 = time.monotonic()
    lftp(port, "mput -O up/small %s" % names)
    elapsed = time.monotonic() - t0
    if len(os.listdir(dst)) != count:
        raise RuntimeError("mput stored %d files" % len(os.listdir(dst)))
    return count * 4096 / elapsed / 1e6


def has_user(name):
    try:
        import pwd
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fixture", required=True)
    ap.add_argument("--big-mib", type=int, default=1024)
    ap.add_argument("--small", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--peers", default="vsftpd,pure-ftpd")
    ap.add_argument("--work", default=None)
    ap.add_argument("--no-slow", action="store_true")
    a = ap.parse_args()

    work = a.work or tempfile.mkdtemp(prefix="xferbench-", dir="/var/tmp")
    root = os.path.join(work, "root")
    local = os.path.join(work, "local")
    os.makedirs(os.path.join(root, "small"), exist_ok=True)
    os.makedirs(os.path.join(root, "up"), exist_ok=True)
    os.makedirs(os.path.join(local, "small"), exist_ok=True)
    os.chmod(work, 0o755)  # the peers serve the root as their own local user
    os.chmod(root, 0o755)
    big = os.path.join(root, "big.bin")
    size = a.big_mib * 1024 * 1024
    if not os.path.exists(big) or os.path.getsize(big) != size:
        block = os.urandom(1024 * 1024)
        with open(big, "wb") as f:
            for _ in range(a.big_mib):
                f.write(block)
    for i in range(a.small):
        for d in (os.path.join(root, "small"), os.path.join(local, "small")):
            p = os.path.join(d, "f%04d.bin" % i)
            if not os.path.exists(p):
                with open(p, "wb") as f:
                    f.write(os.urandom(4096))
    # Warm the page cache.
    subprocess.run(["cat", big], stdout=subprocess.DEVNULL, check=True)

    servers = [("ftp-fixture", None)] + [(k, k) for k in a.peers.split(",") if k]
    results = {}
    for idx, (name, kind) in enumerate(servers):
        if kind is None:
            # A passive port range, as the peers have, below the system's ephemeral ports.
            proc, port = start_fixture(a.fixture, root, ["--pasv-ports", str(20000), "1000"])
            stop = lambda: (proc.terminate(), proc.wait())
        else:
            port = 2121 + idx
            proc, pid = start_peer(kind, port, root, 20000 + 1000 * idx)
            stop = lambda: (os.kill(pid, signal.SIGTERM), proc.wait())
        try:
            check_login(name, port)
            r = {}
            r["RETR 1 file of %d MiB" % a.big_mib] = best(lambda: big_retr(port, size), a.runs)
            r["STOR 1 file of %d MiB" % a.big_mib] = best(
                lambda: big_stor(port, size, big, root), a.runs)
            r["STOR over that file"] = best(lambda: big_stor(port, size, big), a.runs)
            r["RETR %d files of 4 KiB" % a.small] = best(
                lambda: small_retr(port, local, a.small), a.runs)
            r["STOR %d files of 4 KiB" % a.small] = best(
                lambda: small_stor(port, root, local, a.small), a.runs)
            results[name] = r
        except Exception as e:  # a server that cannot run is reported, not fatal
            print("%s: %s" % (name, e), file=sys.stderr)
        finally:
            stop()
        try:
            os.remove(os.path.join(root, "up", "big-up.bin"))
        except OSError:
            pass

    names = [n for n, _ in servers if n in results]
    if not names:
        sys.exit("no results")
    peers = [n for n in names if n != "ftp-fixture"]
    print("\nLoopback throughput, MB/s (best of %d)" % a.runs)
    print("%-26s" % "" + "".join("%14s" % n for n in names) + ("%18s" % "fixture/best peer" if peers else ""))
    for line in results[names[0]]:
        row = "%-26s" % line + "".join("%14.1f" % results[n][line] for n in names)
        if peers and "ftp-fixture" in results:
            top = max(results[p][line] for p in peers)
            row += "%18.2f" % (results["ftp-fixture"][line] / top)
        print(row)

    if a.no_slow:
        return
    # A paced download beside an unlimited one.
    rate = 1000000
    slow_bytes = 8 * rate
    with open(os.path.join(root, "slow.bin"), "wb") as f:
        f.write(os.urandom(slow_bytes))
    proc, port = start_fixture(a.fixture, root, ["--slow-user", "slow:slowpass:%d" % rate])
    try:
        alone = best(lambda: big_retr(port, size), a.runs)
        slow_result = {}

        def slow_get():
            t0 = time.monotonic()
            curl(["-o", "/dev/null", url(port, "slow.bin", "slow", "slowpass")])
            slow_result["rate"] = slow_bytes / (time.monotonic() - t0)

        t = threading.Thread(target=slow_get)
        t.start()
        time.sleep(0.5)
        beside = []
        while t.is_alive() and len(beside) < 5:
            beside.append(big_retr(port, size))
        t.join()
    finally:
        proc.terminate()
        proc.wait()
    together = max(beside) if beside else 0.0
    print("\nSpeed-limited download (%d B/s) beside an unlimited RETR" % rate)
    print("  unlimited RETR alone          %10.1f MB/s" % alone)
    print("  unlimited RETR beside it      %10.1f MB/s  (%.0f%% of alone, best of %d)" %
          (together, 100.0 * together / alone, len(beside)))
    print("  limited download              %10.0f B/s   (%.1f%% of the limit)" %
          (slow_result.get("rate", 0), 100.0 * slow_result.get("rate", 0) / rate))


if __name__ == "__main__":
    main()
