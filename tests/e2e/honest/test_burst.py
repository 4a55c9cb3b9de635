"""A burst of connections that come while the server takes none (it is stopped meanwhile) are all
greeted within a few seconds once it goes on: the listener's queue holds them all."""
import errno
import os
import signal
import socket
import time
import unittest

from servers import SERVERS

CLIENTS = 100


class Burst(unittest.TestCase):
    def test_every_client_of_a_burst_is_greeted(self):
        for name, start in SERVERS:
            with self.subTest(name), start() as s:
                os.kill(s.proc.pid, signal.SIGSTOP)
                clients = []
                try:
                    for _ in range(CLIENTS):
                        c = socket.socket()
                        c.setblocking(False)
                        rc = c.connect_ex(("127.0.0.1", s.port))
                        self.assertIn(rc, (0, errno.EINPROGRESS))
                        clients.append(c)
                    time.sleep(0.2)  # every handshake the system takes is done
                finally:
                    os.kill(s.proc.pid, signal.SIGCONT)
                got = {c: b"" for c in clients}
                deadline = time.monotonic() + 5
                while time.monotonic() < deadline:
                    for c in clients:
                        try:
                            got[c] += c.recv(4096)
                        except (BlockingIOError, InterruptedError):
                            pass
                    if all(b"\r\n" in v for v in got.values()):
                        break
                    time.sleep(0.05)
                greeted = sum(v.startswith(b"220") for v in got.values())
                self.assertEqual(greeted, CLIENTS)
                for c in clients:
                    c.close()


if __name__ == "__main__":
    unittest.main()
