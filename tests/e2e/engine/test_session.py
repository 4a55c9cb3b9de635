"""Session commands of the engine through Python's ftplib and raw sockets."""
import ftplib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from e2etools import Raw  # noqa: E402
from ftpfixture import Fixture  # noqa: E402


def raw(port):
    """A control connection, not logged in; its greeting is read."""
    return Raw(port, login=False, timeout=20)


class SessionTest(unittest.TestCase):
    def test_login_and_session_commands(self):
        with Fixture("--utf8", "--host", "ftp.example.org") as fx:
            ftp = ftplib.FTP()
            self.assertEqual(ftp.connect("127.0.0.1", fx.port), "220 FTP Server ready.")
            with self.assertRaises(ftplib.error_perm) as e:
                ftp.login("test", "wrong")
            self.assertEqual(str(e.exception), "530 Login incorrect.")
            self.assertEqual(ftp.sendcmd("HOST ftp.example.org"), "220 HOST Ok, FTP Server ready.")
            self.assertEqual(ftp.login("test", "test"), "230 User test logged in.")
            self.assertEqual(ftp.sendcmd("NOOP"), "200 Ok. Parameter was ''.")
            self.assertEqual(ftp.sendcmd("SYST"), "215 UNIX Type: L8")
            self.assertEqual(ftp.sendcmd("OPTS UTF8 ON"), "200 UTF8 ON Ok.")
            feat = ftp.sendcmd("FEAT").split("\n")
            self.assertIn(" UTF8", feat)
            self.assertIn(" LANG EN*", feat)
            self.assertIn(" OPTS MODE;UTF8;", feat)
            with self.assertRaises(ftplib.error_perm) as e:
                ftp.sendcmd("BOGUS")
            self.assertEqual(str(e.exception), "500 'BOGUS': command not understood.")
            self.assertEqual(ftp.quit(), "221 Goodbye.")

    def test_greeting_of_the_owner_in_the_code_page_of_the_replies(self):
        # ftplib reads every reply as UTF-8, the greeting too.
        greeting = "220 Välkommen – 日本語 ready"
        for args in ([], ["--utf8"]):
            with self.subTest(args=args), Fixture("--banner", greeting, *args) as fx:
                ftp = ftplib.FTP(timeout=20)
                self.assertEqual(ftp.connect("127.0.0.1", fx.port), greeting)
                self.assertEqual(ftp.login("test", "test"), "230 User test logged in.")
                ftp.quit()

    def test_only_the_configured_user(self):
        with Fixture("--user", "alice", "--pass", "s3cret") as fx:
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", fx.port)
            with self.assertRaises(ftplib.error_perm) as e:
                ftp.sendcmd("HOST other.example")
            self.assertEqual(str(e.exception), "504 HOST unknown or not allowed.")
            with self.assertRaises(ftplib.error_perm):
                ftp.login("test", "test")
            self.assertEqual(ftp.login("alice", "s3cret"), "230 User alice logged in.")
            ftp.close()

    def test_max_clients(self):
        with Fixture("--max-clients", "1") as fx:
            first = ftplib.FTP()
            first.connect("127.0.0.1", fx.port)
            c = raw(fx.port)
            self.assertEqual(c.greeting, "421 Too many users connected.")
            self.assertTrue(c.closed())
            c.close()
            first.login("test", "test")
            first.quit()

    def test_quit_reply_arrives_before_close(self):
        with Fixture() as fx:
            c = raw(fx.port)
            c.sock.sendall(b"QUIT\r\nNOOP x\r\n")
            self.assertEqual(c.read(), "221 Goodbye.")
            self.assertEqual(c.read(), "200 Ok. Parameter was 'x'.")
            self.assertTrue(c.closed())
            c.close()

    def test_idle_and_login_timeouts(self):
        with Fixture("--idle-timeout", "1", "--login-timeout", "2") as fx:
            idle = ftplib.FTP(timeout=30)
            idle.connect("127.0.0.1", fx.port)
            idle.login("test", "test")
            c = raw(fx.port)
            start = time.monotonic()
            reply = idle.getline()
            self.assertRegex(reply, r"^421 Connection closed, timed out after \d+ secs\.$")
            self.assertLess(time.monotonic() - start, 12)
            self.assertRegex(c.read(), r"^421 Connection closed, timed out after \d+ secs\.$")
            self.assertTrue(c.closed())
            c.close()
            idle.close()

    def test_failed_login_delay_and_refusal(self):
        # Three attempts allowed: the first failure is answered at once, the second late, and
        # the third ends the connection.
        with Fixture("--max-attempts", "3", "--login-timeout", "2") as fx:
            c = raw(fx.port)
            c.sock.sendall(b"USER test\r\nPASS a\r\n")
            self.assertEqual(c.read(), "331 Password required for test.")
            self.assertEqual(c.read(), "530 Login incorrect.")
            c.sock.sendall(b"USER test\r\nPASS b\r\n")
            self.assertEqual(c.read(), "331 Password required for test.")
            start = time.monotonic()
            self.assertEqual(c.read(), "530 Login incorrect.")
            self.assertGreaterEqual(time.monotonic() - start, 1.5)
            c.sock.sendall(b"USER test\r\nPASS c\r\n")
            self.assertEqual(c.read(), "331 Password required for test.")
            self.assertEqual(c.read(), "421 Connection not allowed.")
            self.assertTrue(c.closed())
            c.close()


if __name__ == "__main__":
    unittest.main()
