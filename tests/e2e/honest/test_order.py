"""A session's replies come in the order of its commands, also for commands a client sends
behind a listing without waiting for its reply (listings are built away from the loop that
serves every session): NLST and NOOP in one write, LIST and QUIT, five pipelined PASV and NLST.
Raw control connections against both servers."""
import unittest

from servers import SERVERS, Raw, fetch, pasv_port

NAMES = [".", "..", "a.txt", "b.txt", "c.txt"]


def home_files(s):
    for name in NAMES[2:]:
        with open(s.path(name), "wb") as f:
            f.write(name.encode())


class Order(unittest.TestCase):
    def test_nlst_and_noop_in_one_write(self):
        for name, start in SERVERS:
            with self.subTest(name), start() as s:
                home_files(s)
                c = Raw(s)
                c.send("PASV")
                port = pasv_port(c.read())
                c.sock.sendall(b"NLST\r\nNOOP\r\n")
                self.assertEqual(c.read(), "150 Opening data connection for directory list.")
                self.assertEqual(fetch(port).decode().split("\r\n")[:-1], NAMES)
                self.assertEqual(sorted([c.read(), c.read()]),
                                 ["200 Ok. Parameter was ''.", "226 File sent ok"])
                c.close()

    def test_list_and_quit_in_one_write(self):
        for name, start in SERVERS:
            with self.subTest(name), start() as s:
                home_files(s)
                c = Raw(s)
                c.send("PASV")
                port = pasv_port(c.read())
                c.sock.sendall(b"LIST\r\nQUIT\r\n")
                self.assertEqual(c.read(), "150 Opening data connection for directory list.")
                listing = fetch(port).decode().split("\r\n")[:-1]
                self.assertEqual([ln.split(" ")[-1] for ln in listing], NAMES)
                self.assertEqual(c.read(), "226 File sent ok")
                self.assertEqual(c.read(), "221 Goodbye.")
                self.assertTrue(c.closed())
                c.close()

    def test_five_pipelined_listings(self):
        for name, start in SERVERS:
            with self.subTest(name), start() as s:
                home_files(s)
                c = Raw(s)
                c.sock.sendall(b"PASV\r\nNLST\r\n" * 5)
                for i in range(5):
                    pasv = c.read()
                    self.assertTrue(pasv.startswith("227 "), (i, pasv))
                    self.assertEqual(c.read(), "150 Opening data connection for directory list.")
                    self.assertEqual(fetch(pasv_port(pasv)).decode().split("\r\n")[:-1], NAMES)
                    self.assertEqual(c.read(), "226 File sent ok", i)
                c.send("NOOP")
                self.assertEqual(c.read(), "200 Ok. Parameter was ''.")
                c.close()


if __name__ == "__main__":
    unittest.main()
