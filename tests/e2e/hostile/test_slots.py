"""Clients that stop reading, flood commands or push data nobody asked for: their slots come
free after the time-outs, and the server's memory and descriptors stay bounded."""
import os
import shutil
import socket
import tempfile
import time
import unittest

from hostile_client import Fixture, Raw, fd_count, rss_kb, system_send_queue, wait_for

# Freed memory kept back by the sanitizer's quarantine would look like growth.
os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=8"

LIMITS = ("--login-timeout", "2", "--idle-timeout", "3", "--xfer-timeout", "2",
          "--close-grace-ms", "1000", "--max-output", "65536")
MB = 1024


def push(sock, total, seconds=10.0, chunk=b"\0" * 65536):
    """Sends up to total bytes within the time; returns what the server took."""
    sock.settimeout(0.5)
    sent, end = 0, time.monotonic() + seconds
    while sent < total and time.monotonic() < end:
        try:
            sent += sock.send(chunk)
        except socket.timeout:
            continue
        except OSError:
            break
    return sent


def flood(sock, line, seconds):
    """Sends the line over and over without reading a reply."""
    data = (line + "\r\n").encode() * max(1, 65536 // (len(line) + 2))
    return push(sock, 1 << 40, seconds, data)


class SlotsTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="ftp-slots-")
        # The server's MODE Z work files go to a folder of this test's own.
        self.run = tempfile.mkdtemp(prefix="ftp-slots-run-")
        self.old_run = os.environ.get("XDG_RUNTIME_DIR")
        os.environ["XDG_RUNTIME_DIR"] = self.run
        with open(os.path.join(self.root, "big.bin"), "wb") as f:
            f.truncate(512 << 20)  # sparse: read in full, no disk used

    def tearDown(self):
        if self.old_run is None:
            os.environ.pop("XDG_RUNTIME_DIR", None)
        else:
            os.environ["XDG_RUNTIME_DIR"] = self.old_run
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.run, ignore_errors=True)

    def work_files(self):
        work = os.path.join(self.run, "ftpsrvwork")
        return os.listdir(work) if os.path.isdir(work) else []

    def slot_free(self, port):
        try:
            s = Raw(port, login=False, timeout=10)
        except OSError:
            return False
        ok = s.greeting.startswith("220")
        s.close()
        return ok

    def when_free(self, port):
        """A connection that got the greeting (the last one's close may still be on its way)."""
        for _ in range(50):
            c = Raw(port, login=False)
            if c.greeting.startswith("220"):
                return c
            c.close()
            time.sleep(0.2)
        self.fail("no free slot")

    def test_stalled_downloads_free_their_slots(self):
        with Fixture("--max-clients", "3", "--modez", *LIMITS, root=self.root) as fx:
            pid = fx.proc.pid
            fds0 = fd_count(pid)
            stalled = []
            for mode in ("S", "S", "Z"):
                c = Raw(fx.port)
                c.expect(c.cmd("MODE " + mode), "200")
                d = c.data(c.pasv())
                d.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                c.send("RETR big.bin")  # neither connection is read from here on
                stalled.append((c, d))
            late = Raw(fx.port, login=False)
            self.assertEqual(late.greeting, "421 Too many users connected.")
            late.close()
            # The stalled compressed download holds its work copy meanwhile.
            self.assertTrue(wait_for(lambda: len(self.work_files()) == 1), self.work_files())
            # Transfer time-out, grace, idle time-out, grace: well within a minute.
            self.assertTrue(wait_for(lambda: self.slot_free(fx.port), timeout=50, step=1))
            for c, d in stalled:
                c.close()
                d.close()
            self.assertTrue(wait_for(lambda: fd_count(pid) <= fds0, timeout=20))
            self.assertEqual(self.work_files(), [])

    def test_unread_replies_stay_bounded(self):
        # (login first, command line flooded, seconds)
        cases = [
            (False, "NOOP " + "x" * 4000, 2),
            (True, "FEAT", 2),
            (True, "SITE INDEX", 2),
        ]
        os.mkdir(os.path.join(self.root, "tree"))
        for i in range(200):
            open(os.path.join(self.root, "tree", "file-%04d.txt" % i), "w").close()
        # One slot: it comes free only once the flooder is gone.
        with Fixture("--max-clients", "1", *LIMITS, root=self.root) as fx:
            pid = fx.proc.pid
            rss0, fds0 = rss_kb(pid), fd_count(pid)
            for login, line, seconds in cases:
                c = self.when_free(fx.port)
                if login:
                    c.cmd("USER test")
                    c.expect(c.cmd("PASS test"), "230")
                c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                flood(c.sock, line, seconds)
                # The flooder's replies are bounded.
                self.assertLess(rss_kb(pid) - rss0, 64 * MB, line)
                # Also those the system holds for it: the server stops taking its commands
                # soon, instead of answering them until megabytes wait in the network.
                client_port = c.sock.getsockname()[1]
                held = [0]

                def gone():
                    held[0] = max(held[0], system_send_queue(fx.port, client_port))
                    return self.slot_free(fx.port)

                # Dropped after its time-out although it never reads.
                self.assertTrue(wait_for(gone, timeout=90, step=1), line[:40])
                self.assertLess(held[0], 8 * 65536, line[:40])
                c.close()
            self.assertTrue(wait_for(lambda: fd_count(pid) <= fds0, timeout=20))

    def test_data_nobody_reads_is_not_buffered(self):
        with open(os.path.join(self.root, "paced.bin"), "wb") as f:
            f.write(b"p" * 400000)
        with Fixture("--slow-user", "slow:slow:50000", *LIMITS, root=self.root) as fx:
            pid = fx.proc.pid
            rss0 = rss_kb(pid)
            # (user, command before the push; None = an idle passive connection)
            for user, command in (("test", None), ("slow", "RETR paced.bin")):
                c = Raw(fx.port, login=False)
                c.cmd("USER " + user)
                c.expect(c.cmd("PASS " + user), "230")
                d = c.data(c.pasv())
                if command:
                    c.expect(c.cmd(command), "150")
                taken = push(d, 300 << 20, seconds=6)
                if command is None:
                    # Held back by the network once the bounded buffer is full.
                    self.assertLess(taken, 64 << 20)
                self.assertLess(rss_kb(pid) - rss0, 64 * MB, (user, command, taken))
                d.close()
                c.close()


if __name__ == "__main__":
    unittest.main()
