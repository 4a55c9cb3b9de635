"""Speed limits through the real policy: a member with a download limit is held to it while an
unlimited member downloads beside it at (nearly) its own speed. ostrel-fixture runs with data
files written into a temporary XDG_DATA_HOME; the client is ftplib on 127.0.0.1."""
import ftplib
import io
import os
import shutil
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ostrelfixture import OstrelFixture, member  # noqa: E402

LIMIT = 200 * 1024  # bytes per second
SLOW_SIZE = 4 * LIMIT  # about four seconds at the limit
FAST_SIZE = 64 * 1024 * 1024
TIMEOUT = 120
RIGHTS = ("download", "changedirectory")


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
        members = [member("slow", "slowpass", self.home, RIGHTS, download=LIMIT),
                   member("fast", "fastpass", self.home, RIGHTS)]
        with OstrelFixture(members=members) as srv:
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
            # Never above its limit; below it only as far as a loaded machine delays the
            # transfer's start and end (the pacing's own precision is the benchmark's figure).
            self.assertLess(rate, 1.10 * LIMIT,
                            "limited download at %.0f B/s, limit %d" % (rate, LIMIT))
            self.assertGreater(rate, 0.5 * LIMIT,
                               "limited download at %.0f B/s, limit %d" % (rate, LIMIT))
            # The paced member takes no time from the others: under a loaded ctest the loopback
            # rate swings, so only a large loss fails here; bench/ostrel_bench.py prints the
            # strict figure.
            best_alone, best_beside = max(alone), max(beside)
            self.assertGreater(best_beside, 0.5 * best_alone,
                               "unlimited member: %.1f MB/s beside, %.1f MB/s alone" %
                               (best_beside / 1e6, best_alone / 1e6))

    def test_limited_upload_holds_its_rate_and_arrives_whole(self):
        # The engine stops reading the upload's connection for the stream's pause; the network
        # then holds the sender back. The reply comes once every byte is written.
        body = os.urandom(SLOW_SIZE)
        members = [member("up", "uppass", self.home, ("upload", "download", "changedirectory"),
                          upload=LIMIT)]
        with OstrelFixture(members=members) as srv:
            f = ftplib.FTP(timeout=TIMEOUT)
            f.connect("127.0.0.1", srv.port)
            f.login("up", "uppass")
            t0 = time.monotonic()
            f.storbinary("STOR up.bin", io.BytesIO(body), blocksize=256 * 1024)
            elapsed = time.monotonic() - t0
            f.quit()
        with open(os.path.join(self.home, "up.bin"), "rb") as g:
            self.assertEqual(g.read(), body)
        rate = len(body) / elapsed
        self.assertLess(rate, 1.10 * LIMIT, "limited upload at %.0f B/s, limit %d" % (rate, LIMIT))
        self.assertGreater(rate, 0.5 * LIMIT,
                           "limited upload at %.0f B/s, limit %d" % (rate, LIMIT))

    def test_small_limit_is_a_steady_trickle(self):
        limit = 1024
        members = [member("tiny", "tinypass", self.home, RIGHTS, download=limit)]
        with OstrelFixture(members=members) as srv:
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
