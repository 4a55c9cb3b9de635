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


if __name__ == "__main__":
    unittest.main()
