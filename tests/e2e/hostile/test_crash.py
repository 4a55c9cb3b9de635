"""Recursive listings of trees built to crash the server: refused with a clear reply, the
server stays up and its memory and descriptors stay where they were."""
import os
import shutil
import tempfile
import unittest

from hostile_client import (Fixture, Raw, fd_count, make_chain, read_all, remove_chain,
                            rss_kb, wait_for)

DEEP = 10000


class DeepTreeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="ftp-deep-")
        make_chain(cls.root, "a", DEEP)
        os.mkdir(os.path.join(cls.root, "wide"))
        for i in range(300):
            open(os.path.join(cls.root, "wide", "f%03d" % i), "w").close()
        make_chain(os.path.join(cls.root, "wide"), "d", 5)

    @classmethod
    def tearDownClass(cls):
        remove_chain(cls.root, "a")
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_deep_and_large_listings(self):
        depth_refusal = "451 Failed: Listing refused: folders nested deeper than 100 levels."
        entry_refusal = "451 Failed: Listing refused: more than 250 entries."
        # (command, folder, expected reply; None = the listing is sent)
        cases = [
            ("LIST -R", "", depth_refusal),
            ("NLST -R", "", depth_refusal),
            ("MLSD -R", "", depth_refusal),
            ("SITE INDEX", "", depth_refusal),
            ("SITE CMLSD -R", "", depth_refusal),
            ("NLST", "wide", entry_refusal),
            ("LIST -R", "wide/d", None),
            ("NLST", "", None),
        ]
        with Fixture("--list-max-entries", "250", root=self.root) as fx:
            c = Raw(fx.port)
            for cmd, folder, want in cases:
                if folder:
                    c.expect(c.cmd("CWD /" + folder), "250")
                data = None if cmd.startswith("SITE") else c.data(c.pasv())
                reply = c.cmd(cmd)
                if want is None:
                    c.expect(reply, "150")
                    read_all(data)
                    c.expect(c.read(), "226")
                else:
                    self.assertEqual(reply, want, cmd)
                    if data:
                        # The refused listing's connection is closed, nothing sent on it.
                        self.assertEqual(read_all(data), b"")
                c.expect(c.cmd("CWD /"), "250")
            c.close()

            # Eight sessions at once on the deep tree: the server stays up, its memory and
            # descriptors come back.
            probe = Raw(fx.port)
            probe.expect(probe.cmd("NOOP"), "200")
            rss0, fds0 = rss_kb(fx.proc.pid), fd_count(fx.proc.pid)
            sessions = [Raw(fx.port) for _ in range(8)]
            for s in sessions:
                s.send("SITE INDEX")
            for s in sessions:
                self.assertEqual(s.read(), depth_refusal)
                s.expect(s.cmd("QUIT"), "221")
                s.close()
            probe.expect(probe.cmd("NOOP"), "200")
            self.assertLess(rss_kb(fx.proc.pid) - rss0, 64 * 1024)
            probe.close()
            # The sessions that said goodbye are closed by the server's loop a moment later,
            # and with the last of them the descriptor of the root they shared.
            wait_for(lambda: fd_count(fx.proc.pid) <= fds0)
            self.assertLessEqual(fd_count(fx.proc.pid), fds0)

    def test_depth_bound_on_the_command_line(self):
        with Fixture("--list-max-depth", "4", root=self.root) as fx:
            c = Raw(fx.port)
            c.expect(c.cmd("CWD /wide"), "250")
            data = c.data(c.pasv())
            self.assertEqual(c.cmd("NLST -R"),
                             "451 Failed: Listing refused: folders nested deeper than 4 levels.")
            read_all(data)
            c.expect(c.cmd("CWD d/d"), "250")
            data = c.data(c.pasv())
            c.expect(c.cmd("NLST -R"), "150")  # three levels below: within the bound
            self.assertTrue(read_all(data).endswith(b" not found\r\n"))
            c.expect(c.read(), "226")
            c.close()


if __name__ == "__main__":
    unittest.main()
