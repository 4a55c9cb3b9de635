"""Speed limits through the real policy: a member with a download limit is held to it while an
unlimited member downloads beside it at (nearly) its own speed. ostrel-fixture runs with data
files written into a temporary XDG_DATA_HOME; the clients are ftplib and curl on 127.0.0.1."""
import ftplib
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

LIMIT = 200 * 1024  # bytes per second
SLOW_SIZE = 4 * LIMIT  # about four seconds at the limit
FAST_SIZE = 64 * 1024 * 1024
TIMEOUT = 120


def write_ini(path, sections):
    with open(path, "w", encoding="utf-8", newline="\r\n") as f:
        for name, keys in sections:
            f.write("[%s]\n" % name)
            for k, v in keys:
                f.write("%s=%s\n" % (k, v))


def member(user, password, home, download=0):
    rights = ["download", "upload", "rename", "changedirectory", "makedirectory", "deletefile",
              "deletedirectory", "belowhome"]
    keys = [("user", user), ("pass", password), ("home", home), ("addr", "-")]
    keys += [("allow_" + r, "1" if r in ("download", "changedirectory") else "0") for r in rights]
    keys += [("download", str(download)), ("upload", "0")]
    keys += [("vllow_" + r, "0") for r in rights]
    return keys


class Server:
    """ostrel-fixture with its own data folder; use as a context manager."""

    def __init__(self, members):
        self.exe = os.environ["OSTREL_FIXTURE"]
        self.tmp = tempfile.mkdtemp(prefix="throttle-")
        self.data = os.path.join(self.tmp, "data", "Ostrel")
        os.makedirs(self.data, mode=0o700)
        write_ini(os.path.join(self.data, "FtpSettings.LST"), [("ftpsettings", [
            ("serverport", "0"), ("startonstartup", "1"), ("allowanonymous", "0"),
            ("autoban", "0")])])
        sections = [("ftpmembers", [("ftpmembers", str(len(members)))])]
        sections += [("ftpmember%d" % i, m) for i, m in enumerate(members)]
        write_ini(os.path.join(self.data, "FtpMembers.LST"), sections)
        self.proc = None
        self.port = None

    def __enter__(self):
        env = dict(os.environ)
        for var, sub in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_RUNTIME_DIR", "run")):
            env[var] = os.path.join(self.tmp, sub)
            os.makedirs(env[var], mode=0o700, exist_ok=True)
        self.proc = subprocess.Popen([self.exe], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("port "):
            self.proc.kill()
            raise RuntimeError("ostrel-fixture did not start: %r %s" %
                               (line, self.proc.stderr.read()))
        self.port = int(line.split()[1])
        return self

    def __exit__(self, *exc):
        self.proc.send_signal(signal.SIGTERM)
        try:
            rc = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
        err = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        shutil.rmtree(self.tmp, ignore_errors=True)
        if exc[0] is None and (rc != 0 or "Sanitizer" in err or "runtime error" in err):
            raise AssertionError("ostrel-fixture ended with %d:\n%s" % (rc, err))
        return False


def timed_retr(port, user, password, name):
    """Downloads a file with ftplib; returns (bytes, seconds from RETR to its final reply)."""
    f = ftplib.FTP(timeout=TIMEOUT)
    f.connect("127.0.0.1", port)
    f.login(user, password)
    got = [0]

    def sink(block):
        got[0] += len(block)

    t0 = time.monotonic()
    f.retrbinary("RETR " + name, sink, blocksize=256 * 1024)
    elapsed = time.monotonic() - t0
    f.quit()
    return got[0], elapsed


class ThrottleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="throttle-home-")
        with open(os.path.join(cls.home, "slow.bin"), "wb") as f:
            f.write(os.urandom(SLOW_SIZE))
        with open(os.path.join(cls.home, "fast.bin"), "wb") as f:
            block = os.urandom(1024 * 1024)
            for _ in range(FAST_SIZE // len(block)):
                f.write(block)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.home, ignore_errors=True)

    def test_limited_member_beside_an_unlimited_one(self):
        members = [member("slow", "slowpass", self.home, LIMIT),
                   member("fast", "fastpass", self.home)]
        with Server(members) as srv:
            alone = []
            for _ in range(3):
                n, s = timed_retr(srv.port, "fast", "fastpass", "fast.bin")
                self.assertEqual(n, FAST_SIZE)
                alone.append(n / s)

            slow = {}

            def slow_get():
                slow["n"], slow["s"] = timed_retr(srv.port, "slow", "slowpass", "slow.bin")

            t = threading.Thread(target=slow_get)
            t.start()
            beside = []
            while t.is_alive() or not beside:
                n, s = timed_retr(srv.port, "fast", "fastpass", "fast.bin")
                self.assertEqual(n, FAST_SIZE)
                beside.append(n / s)
            t.join()

            self.assertEqual(slow["n"], SLOW_SIZE)
            rate = slow["n"] / slow["s"]
            self.assertLess(abs(rate - LIMIT), 0.10 * LIMIT,
                            "limited download at %.0f B/s, limit %d" % (rate, LIMIT))
            # The paced member takes no time from the others: under a loaded ctest the loopback
            # rate swings, so only a large loss fails here; bench/ostrel_bench.py prints the
            # strict figure.
            best_alone, best_beside = max(alone), max(beside)
            self.assertGreater(best_beside, 0.5 * best_alone,
                               "unlimited member: %.1f MB/s beside, %.1f MB/s alone" %
                               (best_beside / 1e6, best_alone / 1e6))

    def test_small_limit_is_a_steady_trickle(self):
        limit = 1024
        members = [member("tiny", "tinypass", self.home, limit)]
        with Server(members) as srv:
            f = ftplib.FTP(timeout=TIMEOUT)
            f.connect("127.0.0.1", srv.port)
            f.login("tiny", "tinypass")
            f.voidcmd("TYPE I")
            conn = f.transfercmd("RETR slow.bin")
            arrivals = []
            t0 = time.monotonic()
            while time.monotonic() - t0 < 3.0:
                block = conn.recv(65536)
                if not block:
                    break
                arrivals.append((time.monotonic() - t0, len(block)))
            # Another session is answered at once while the trickle runs.
            g = ftplib.FTP(timeout=TIMEOUT)
            g.connect("127.0.0.1", srv.port)
            g.login("tiny", "tinypass")
            t1 = time.monotonic()
            g.voidcmd("NOOP")
            noop = time.monotonic() - t1
            g.quit()
            conn.close()
            f.close()
        total = sum(n for _, n in arrivals)
        self.assertGreater(len(arrivals), 10, "a trickle arrives in many small pieces")
        self.assertLessEqual(max(n for _, n in arrivals), 4 * 1024)
        self.assertLess(total, 3.5 * limit + 1024)
        self.assertLess(noop, 2.0)


if __name__ == "__main__":
    unittest.main()
