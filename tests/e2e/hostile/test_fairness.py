"""One client's heavy or flooding commands do not stall the others: a probe session keeps
getting its NOOP answered while each of them runs. (Target figures: bench/fairness_bench.py.)"""
import os
import shutil
import socket
import tempfile
import threading
import time
import unittest

from hostile_client import Fixture, Raw, fd_count, make_chain, remove_chain, wait_for

ENTRIES = 100000
# Far above a healthy round trip on a loaded machine, far below the stalls these actions caused.
STALL = 2.0
# A stall comes back every time its action runs; a round trip held up by the machine's load
# seldom twice: a case fails only when each of its tries saw one.
TRIES = 3


def in_big(port):
    # Each of its replies is a listing of the whole folder: slow on a loaded machine.
    c = Raw(port, timeout=300)
    c.expect(c.cmd("CWD /big"), "250")
    return c


def nlst_pipelined(port, stop):
    c = in_big(port)
    d = c.data(c.pasv())
    c.sock.sendall(b"NLST\r\n" * 10)
    d.settimeout(60)
    while d.recv(1 << 20):
        pass
    d.close()
    c.close()


def mlst_pipelined(port, stop):
    c = in_big(port)
    c.sock.sendall(b"MLST *\r\n" * 5)
    for _ in range(5):
        c.read()
    c.close()


def noop_flood(port, stop):
    socks = [Raw(port, login=False) for _ in range(2)]
    data = b"NOOP\r\n" * 10000
    for s in socks:
        s.sock.settimeout(0.2)
    while not stop.is_set():
        for s in socks:
            try:
                s.sock.send(data)
            except (socket.timeout, OSError):
                pass
    for s in socks:
        s.close()


def leave_during_recursive_list(port, stop):
    for _ in range(3):
        c = Raw(port)
        c.pasv()
        c.send("LIST -R")
        time.sleep(0.3)
        c.close()


class FairnessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="ftp-fair-")
        big = os.path.join(cls.root, "big")
        os.mkdir(big)
        for i in range(ENTRIES):
            os.close(os.open(os.path.join(big, "entry-%06d" % i), os.O_CREAT | os.O_WRONLY))
        make_chain(cls.root, "deep", 90)

    @classmethod
    def tearDownClass(cls):
        remove_chain(cls.root, "deep")
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_probe_is_answered_meanwhile(self):
        cases = [("10 pipelined NLST", nlst_pipelined),
                 ("5 pipelined MLST *", mlst_pipelined),
                 ("two NOOP flooders", noop_flood),
                 ("disconnect during LIST -R", leave_during_recursive_list)]
        # Flooders that never read are noticed gone only at their login time-out.
        with Fixture("--login-timeout", "3", root=self.root) as fx:
            fds0 = fd_count(fx.proc.pid)
            for name, action in cases:
                worst = []
                while len(worst) < TRIES and min(worst, default=STALL) >= STALL:
                    worst.append(self.worst_round_trip(fx.port, name, action))
                self.assertLess(min(worst), STALL, "%s: worst round trips %s" % (name, worst))
            self.assertTrue(wait_for(lambda: fd_count(fx.proc.pid) <= fds0, timeout=30))

    def worst_round_trip(self, port, name, action):
        """The probe's slowest NOOP while the action runs (for at least 3 seconds)."""
        probe = Raw(port)
        stop = threading.Event()
        worker = threading.Thread(target=action, args=(port, stop))
        worst = 0.0
        worker.start()
        end = time.monotonic() + 3
        while worker.is_alive() or time.monotonic() < end:
            t = time.monotonic()
            probe.expect(probe.cmd("NOOP"), "200")
            worst = max(worst, time.monotonic() - t)
            if time.monotonic() >= end:
                stop.set()
        worker.join(60)
        self.assertFalse(worker.is_alive(), name)
        probe.close()
        return worst


if __name__ == "__main__":
    unittest.main()
