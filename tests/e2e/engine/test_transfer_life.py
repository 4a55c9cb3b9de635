"""The life of a transfer against ftp-fixture, driven over raw sockets: one final reply for every
transfer command (also one whose data connection is replaced before the client opened it) and the
right bytes on every data connection, ABOR sent with the Telnet Synch as urgent data, ABOR behind
a long queue of waiting lines, and a client that half-closes its control connection."""
import os
import random
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from e2etools import Raw, pasv_port, read_all  # noqa: E402
from ftpfixture import Fixture  # noqa: E402

IAC, IP, DM = b"\xff", b"\xf4", b"\xf2"


def final(reply):
    """Whether a reply ends a command (not a 1xx preliminary one)."""
    return reply[:1] in ("2", "3", "4", "5")


class TransferLife(unittest.TestCase):
    def setUp(self):
        self.fx = Fixture()
        self.fx.__enter__()
        self.addCleanup(self.fx.__exit__, None, None, None)
        r = random.Random(33)
        self.a = r.randbytes(1024 * 1024)
        self.b = r.randbytes(200 * 1024 + 17)
        self.c = r.randbytes(70 * 1024 + 3)
        for name, data in (("a.bin", self.a), ("b.bin", self.b), ("c.bin", self.c)):
            with open(os.path.join(self.fx.root, name), "wb") as f:
                f.write(data)
        os.mkdir(os.path.join(self.fx.root, "sub"))

    def raw(self):
        r = Raw(self.fx.port)
        self.addCleanup(r.close)
        r.expect(r.cmd("TYPE I"), "200")
        return r

    def port_listener(self, r):
        """PORT to a listener of this test; the listener and PORT's reply line(s)."""
        lst = socket.socket()
        lst.bind(("127.0.0.1", 0))
        lst.listen(1)
        lst.settimeout(30)
        self.addCleanup(lst.close)
        p = lst.getsockname()[1]
        r.send("PORT 127,0,0,1,%d,%d" % (p // 256, p % 256))
        return lst

    def test_replaced_listener_answers_the_old_transfer_and_the_next_retr_gets_its_own_file(self):
        firsts = ["RETR a.bin", "LIST", "STOR up.bin"]
        for first in firsts:
            for replacement in ("PASV", "PORT"):
                with self.subTest(first=first, replacement=replacement):
                    r = self.raw()
                    r.pasv()
                    r.expect(r.cmd(first), "150")
                    # The transfer waits for its data connection; a new PASV or PORT replaces
                    # the listener it waits on. Its final reply comes before the new one's.
                    if replacement == "PASV":
                        r.send("PASV")
                    else:
                        lst = self.port_listener(r)
                    got = r.read()
                    self.assertTrue(got[:3] in ("425", "426"), (first, got))
                    nxt = r.read()
                    self.assertTrue(nxt.startswith("227" if replacement == "PASV" else "200"),
                                    nxt)
                    r.expect(r.cmd("RETR b.bin"), "150")
                    if replacement == "PASV":
                        data = read_all(r.data(pasv_port(nxt)))
                    else:
                        conn, _ = lst.accept()
                        data = read_all(conn)
                    self.assertEqual(len(data), len(self.b))
                    self.assertTrue(data == self.b, "RETR b.bin brought other bytes")
                    r.expect(r.read(), "226")
                    # Nothing else was owed: the next reply is NOOP's.
                    r.expect(r.cmd("NOOP"), "200")
                    if first.startswith("STOR"):
                        # The upload that never had a connection wrote nothing.
                        path = os.path.join(self.fx.root, "up.bin")
                        self.assertTrue(not os.path.exists(path) or os.path.getsize(path) == 0)
                    r.close()

    def test_pipelined_pasv_retr_three_times(self):
        r = self.raw()
        r.sock.sendall(b"PASV\r\nRETR a.bin\r\nPASV\r\nRETR b.bin\r\nPASV\r\nRETR c.bin\r\n")
        replies, ports = [], []
        # Three PASV replies and a reply to each RETR that started (or refused) it.
        while sum(1 for x in replies if x.startswith("227")) < 3 or \
                sum(1 for x in replies if not x.startswith("227") and x[:3] != "425") < 3:
            x = r.read()
            self.assertTrue(x, replies)
            replies.append(x)
            if x.startswith("227"):
                ports.append(pasv_port(x))
        data = read_all(r.data(ports[-1]))
        self.assertTrue(data == self.c, "the last RETR brought other bytes")
        replies.append(r.expect(r.read(), "226"))
        r.expect(r.cmd("NOOP"), "200")
        finals = [x for x in replies if not x.startswith("227") and final(x)]
        self.assertEqual(len(finals), 3, replies)
        self.assertEqual([x[:3] for x in finals], ["425", "425", "226"], replies)


class AbortAndEnds(unittest.TestCase):
    """ABOR as clients send it, behind waiting lines, and a client that ends its sending side."""

    BIG = 48 * 1024 * 1024

    @classmethod
    def setUpClass(cls):
        cls.fx = Fixture()
        cls.fx.__enter__()
        with open(os.path.join(cls.fx.root, "big.bin"), "wb") as f:
            f.write(random.Random(2).randbytes(1024 * 1024) * (cls.BIG // (1024 * 1024)))
        cls.small = random.Random(3).randbytes(300 * 1024 + 5)
        with open(os.path.join(cls.fx.root, "small.bin"), "wb") as f:
            f.write(cls.small)
        listed = os.path.join(cls.fx.root, "many")
        os.mkdir(listed)
        for i in range(12000):
            open(os.path.join(listed, "a-rather-long-file-name-to-make-the-listing-big-%05d" % i),
                 "w").close()

    @classmethod
    def tearDownClass(cls):
        cls.fx.__exit__(None, None, None)

    def raw(self, timeout=60):
        r = Raw(self.fx.port, timeout=timeout)
        self.addCleanup(r.close)
        r.expect(r.cmd("TYPE I"), "200")
        return r

    def stalled_data(self, r, command):
        """Starts the command over a passive connection that takes a little and then stops."""
        port = r.pasv()
        r.expect(r.cmd(command), "150")
        d = socket.socket()
        d.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        d.settimeout(60)
        d.connect(("127.0.0.1", port))
        self.addCleanup(d.close)
        got = d.recv(1024)
        self.assertTrue(got)
        return d, len(got)

    @staticmethod
    def send_synch_abor(r):
        # As lftp and RFC 959 do it: Telnet IP, then the Synch, whose data mark goes as urgent
        # data, then the command.
        r.sock.sendall(IAC + IP + IAC)
        r.sock.send(DM, socket.MSG_OOB)
        r.sock.sendall(b"ABOR\r\n")

    def drain(self, d, have):
        d.settimeout(30)
        while True:
            try:
                b = d.recv(1 << 20)
            except OSError:
                break
            if not b:
                break
            have += len(b)
        return have

    def test_abor_with_urgent_synch(self):
        for command in ("RETR big.bin", "LIST many"):
            with self.subTest(command=command):
                r = self.raw()
                d, have = self.stalled_data(r, command)
                self.send_synch_abor(r)
                failed = r.read()
                self.assertTrue(failed[:1] in ("4", "5") and "ABORT" in failed, failed)
                r.expect(r.read(), "225")
                if command.startswith("RETR"):
                    self.assertLess(self.drain(d, have), self.BIG)
                r.expect(r.cmd("NOOP"), "200")

    def test_abor_behind_many_held_lines(self):
        r = self.raw(timeout=20)
        d, have = self.stalled_data(r, "RETR big.bin")
        # QUIT waits for the transfer, and every line behind it waits with it: more of them than
        # the bound of held lines takes.
        r.sock.sendall(b"QUIT\r\n" + b"NOOP\r\n" * 400)
        time.sleep(0.5)
        r.sock.sendall(b"ABOR\r\n")
        failed = r.read()
        self.assertTrue(failed[:1] in ("4", "5") and "ABORT" in failed, failed)
        r.expect(r.read(), "225")
        self.assertLess(self.drain(d, have), self.BIG)
        r.expect(r.read(), "221")

    def test_half_closed_control_connection_still_gets_the_final_reply(self):
        for when in ("after 150", "right after RETR"):
            with self.subTest(when=when):
                r = self.raw()
                port = r.pasv()
                if when == "after 150":
                    r.expect(r.cmd("RETR small.bin"), "150")
                    r.sock.shutdown(socket.SHUT_WR)
                else:
                    r.send("RETR small.bin")
                    r.sock.shutdown(socket.SHUT_WR)
                    r.expect(r.read(), "150")
                data = read_all(r.data(port))
                self.assertTrue(data == self.small, "the download brought other bytes")
                r.expect(r.read(), "226")
                # Nothing more is owed: the session ends.
                self.assertTrue(r.closed())

    def test_upload_that_cannot_start_its_connection_leaves_the_session_free(self):
        # No PORT and no PASV: the active connection of the upload cannot even be started. The
        # command's own reply ends it; the next transfer runs and a half-close ends the session.
        for cmd in ("APPE a.bin", "STOR new.bin", "STOU"):
            with self.subTest(cmd=cmd):
                r = self.raw()
                reply = r.cmd(cmd)
                self.assertTrue(final(reply) and reply[0] in "45", reply)
                port = r.pasv()
                r.expect(r.cmd("RETR small.bin"), "150")
                self.assertTrue(read_all(r.data(port)) == self.small, "RETR brought other bytes")
                r.expect(r.read(), "226")
                r.sock.shutdown(socket.SHUT_WR)
                self.assertTrue(r.closed())

    def test_lftp_kill_sends_abor_that_is_understood(self):
        out = tempfile.mkdtemp(prefix="lftp-kill-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", out]))
        script = ("set net:limit-rate 2000000; set ftp:passive-mode on; "
                  "open -u test,test ftp://127.0.0.1:%d; get big.bin -o %s/big.bin &; "
                  "sleep 2; kill all; sleep 3; quote NOOP; exit"
                  % (self.fx.port, out))
        p = subprocess.run(["lftp", "-d", "-c", script], capture_output=True, text=True,
                           timeout=120, env=dict(os.environ, HOME=out))
        log = p.stdout + p.stderr
        self.assertIn("---> ABOR", log)
        self.assertNotIn("'BOR'", log)
        # The download's failure, then ABOR's own reply (lftp may take that one as the reply of
        # the command it sends next, as it does with other servers).
        self.assertIn("<--- 426 Cannot RETR. ABORT requested by client", log)
        self.assertIn("225 ABOR command successful.", log)
        got = os.path.getsize(os.path.join(out, "big.bin")) if os.path.exists(
            os.path.join(out, "big.bin")) else 0
        self.assertLess(got, self.BIG)


if __name__ == "__main__":
    unittest.main()
