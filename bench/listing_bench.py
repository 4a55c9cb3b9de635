#!/usr/bin/env python3
"""Directory listings side by side: LIST, NLST and MLSD of a folder with 10,000 entries and a
recursive LIST -R of a tree with 50,000 files, against ftp-fixture and the peer servers that
../shared/bench/peer-ftpd (beside the repository) starts (vsftpd, pure-ftpd and proftpd, each
listing the whole tree; needs root). Prints the median time of a listing from the command to its
final reply, with the lines received. Each line takes its runs in turns, one run of every server
per round, so that a passing load on the machine does not fall on one server's figures alone.

    bench/listing_bench.py [--fixture build-rel/tests/ftp-fixture] [--runs 7] [--no-peers]
                           [--peers vsftpd,pure-ftpd,proftpd] [--peer-user NAME] [--pasv-first N]

The peers' passive ports are picked by the system (--pasv-first 0) and every server listens on
a free port, so that two runs can go side by side; such runs give each its own --peer-user.
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import time

# The peer script lives in the shared folder beside the repository.
PEER_FTPD = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                          "shared", "bench", "peer-ftpd"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Session:
    def __init__(self, port, user, password):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.file = self.sock.makefile("rb")
        self.reply()
        self.cmd("USER " + user)
        r = self.cmd("PASS " + password)
        if not r.startswith("230"):
            raise RuntimeError("login failed: " + r)
        self.cmd("TYPE A")

    def reply(self):
        first = self.file.readline().decode("latin-1").rstrip("\r\n")
        text = first
        if len(first) > 3 and first[3] == "-":
            while True:
                ln = self.file.readline().decode("latin-1").rstrip("\r\n")
                text += "\n" + ln
                if ln.startswith(first[:3] + " "):
                    break
        return text

    def cmd(self, line):
        self.sock.sendall(line.encode() + b"\r\n")
        return self.reply()

    def listing(self, command):
        """Seconds from the command to its final reply, and the number of lines."""
        r = self.cmd("PASV")
        nums = r[r.index("(") + 1:r.index(")")].split(",")
        dport = int(nums[4]) * 256 + int(nums[5])
        data = socket.create_connection(("127.0.0.1", dport), timeout=120)
        t0 = time.perf_counter()
        self.sock.sendall(command.encode() + b"\r\n")
        first = self.reply()
        if not first.startswith("1"):
            data.close()
            return None, first
        count = 0
        tail = b""
        while True:
            b = data.recv(1 << 20)
            if not b:
                break
            count += b.count(b"\n")
            tail = b[-1:]
        data.close()
        final = self.reply()
        elapsed = time.perf_counter() - t0
        if not final.startswith("2"):
            return None, final
        return elapsed, count + (1 if tail and tail != b"\n" else 0)

    def close(self):
        try:
            self.cmd("QUIT")
        except OSError:
            pass
        self.sock.close()


def make_tree(root):
    flat = os.path.join(root, "flat")
    os.makedirs(flat)
    for i in range(10000):
        with open(os.path.join(flat, "file%05d.dat" % i), "wb") as f:
            f.write(b"x" * (i % 1000))
    tree = os.path.join(root, "tree")
    for a in range(50):
        for b in range(10):
            d = os.path.join(tree, "dir%02d" % a, "sub%d" % b)
            os.makedirs(d)
            for c in range(100):
                open(os.path.join(d, "song%03d.mp3" % c), "wb").close()


def start(cmd, stdout_line_prefix, env=None):
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            env=env)
    line = proc.stdout.readline()
    if not line.startswith(stdout_line_prefix):
        proc.kill()
        raise RuntimeError("%s did not start: %r" % (cmd[0], line))
    return proc, line.split()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--fixture",
                    default=os.path.join(here, "..", "build-rel", "tests", "ftp-fixture"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--peers", default="vsftpd,pure-ftpd,proftpd")
    ap.add_argument("--peer-user", default=os.environ.get("PEER_FTPD_USER", "ftpbench"))
    ap.add_argument("--pasv-first", type=int, default=0,
                    help="first passive port of the peers (0: the system picks)")
    ap.add_argument("--only", default="", help="run only the lines whose label holds this text")
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="listbench-")
    os.chmod(root, 0o755)
    make_tree(root)
    servers = []  # (name, port, user, password, stop)
    procs = []
    try:
        port = free_port()
        proc, words = start([args.fixture, "--root", root, "--port", str(port)], "port ")
        procs.append((proc, None))
        servers.append(("ftp-fixture", int(words[1]), "test", "test"))
        env = dict(os.environ, PEER_FTPD_USER=args.peer_user)
        if not args.no_peers and os.geteuid() == 0 and os.path.exists(PEER_FTPD):
            for i, kind in enumerate(k for k in args.peers.split(",") if k):
                pasv = args.pasv_first + 2000 * i if args.pasv_first else 0
                try:
                    port = free_port()
                    proc, words = start([PEER_FTPD, kind, str(port), root, str(pasv)], "port ",
                                        env)
                    procs.append((proc, int(words[3])))
                    Session(port, words[5], words[7])  # a refused login shows the peer's reply
                    servers.append((kind, port, words[5], words[7]))
                except (RuntimeError, OSError) as e:
                    print("%s: not started (%s)" % (kind, e))
        jobs = [("LIST 10,000", "flat", "LIST"), ("NLST 10,000", "flat", "NLST"),
                ("MLSD 10,000", "flat", "MLSD"), ("LIST -R 50,000", "tree", "LIST -R")]
        print("%-16s" % "listing" + "".join("%22s" % s[0] for s in servers))
        for label, folder, command in jobs:
            if args.only not in label:
                continue
            row = "%-16s" % label
            sessions = []
            for name, port, user, password in servers:
                s = Session(port, user, password)
                s.cmd("CWD " + folder)
                s.listing(command)  # warm the caches
                sessions.append({"s": s, "times": [], "count": 0, "failure": None})
            for _ in range(args.runs):
                for st in sessions:
                    if st["failure"]:
                        continue
                    t, n = st["s"].listing(command)
                    if t is None:
                        st["failure"] = n
                        continue
                    st["times"].append(t)
                    st["count"] = n
            for st in sessions:
                st["s"].close()
                if st["failure"]:
                    row += "%22s" % ("n/a (" + st["failure"][:3] + ")")
                else:
                    row += "%22s" % ("%.3f s %6d l" % (statistics.median(st["times"]),
                                                       st["count"]))
            print(row, flush=True)
    finally:
        for proc, pid in procs:
            if pid:
                try:
                    os.kill(pid, 15)
                except OSError:
                    pass
            proc.terminate()
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
