"""MD5, XMD5 and XCRC against md5sum and zlib's crc32, inline and on the session's worker."""
import ftplib
import hashlib
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import e2etools  # noqa: E402
from ftpfixture import Fixture  # noqa: E402

# MODE Z work files of the fixture go under this runtime folder.
RUNTIME = tempfile.mkdtemp(prefix="ftpcrc-run-")
os.environ["XDG_RUNTIME_DIR"] = RUNTIME


def md5(data):
    return hashlib.md5(data).hexdigest().upper()


def crc(data):
    return "%08X" % (zlib.crc32(data) & 0xFFFFFFFF)


class Raw(e2etools.Raw):
    """A logged-in control connection that can tell whether a reply is waiting."""

    def has_reply(self):
        return bool(select.select([self.sock], [], [], 0)[0])


class ChecksumTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="ftpcrc-")
        # More than two checksum blocks (102400 bytes), not a multiple of one.
        cls.data = os.urandom(250001)
        with open(os.path.join(cls.root, "data.bin"), "wb") as f:
            f.write(cls.data)
        open(os.path.join(cls.root, "empty"), "wb").close()
        with open(os.path.join(cls.root, "two words.txt"), "wb") as f:
            f.write(b"abc")
        os.mkdir(os.path.join(cls.root, "sub"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def cases(self):
        d = self.data
        return [
            ("XMD5 data.bin", "250 " + md5(d)),
            ("XMD5 data.bin 1000", "250 " + md5(d[:1000])),
            ("XMD5 data.bin 1000 204801", "250 " + md5(d[1000:204801])),
            ("XMD5 data.bin 999999", "250 " + md5(d)),             # end beyond the size
            ("XMD5 data.bin 999999 5", "250 " + md5(d[:5])),       # start beyond the size
            ("XMD5 data.bin 7x 12y", "250 " + md5(d[7:12])),       # leading digits count
            ("XCRC data.bin", "250 " + crc(d)),
            ("XCRC data.bin 102400", "250 " + crc(d[:102400])),
            ("XCRC data.bin 5 250000", "250 " + crc(d[5:250000])),
            ("XCRC empty", "250 00000000"),
            ("XMD5 empty", "250 " + md5(b"")),
            ("MD5 data.bin", '251 "data.bin" ' + md5(d)),
            ("MD5 two words.txt", '251 "two words.txt" ' + md5(b"abc")),
            ('XMD5 "two words.txt"', "250 " + md5(b"abc")),
            ('XCRC "two words.txt" 2', "250 " + crc(b"ab")),
        ]

    def check_cases(self, ftp):
        for command, expected in self.cases():
            with self.subTest(command=command):
                self.assertEqual(ftp.sendcmd(command), expected)

    def test_sums_inline(self):
        with Fixture(root=self.root) as fx:
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", fx.port, timeout=60)
            with self.assertRaises(ftplib.error_perm) as e:
                ftp.sendcmd("XMD5 data.bin")
            self.assertEqual(str(e.exception), "530 Please login with USER and PASS.")
            ftp.login("test", "test")
            self.check_cases(ftp)
            # The same digest as md5sum of the file on disk.
            out = subprocess.run(["md5sum", os.path.join(self.root, "data.bin")],
                                 capture_output=True, text=True, check=True).stdout
            self.assertEqual(ftp.sendcmd("XMD5 data.bin"), "250 " + out.split()[0].upper())
            failures = [
                ("XMD5 missing.bin", "550 'missing.bin': no such file."),
                ("MD5 missing.bin", "550 'missing.bin': no such file."),
                ("XCRC missing.bin 1 2", "550 'missing.bin 1 2': no such file."),
                ("XCRC ../../../../etc/passwd", "500 Cannot RETR."),
                ("XMD5 /../../etc/passwd", "500 Cannot RETR."),
            ]
            for command, expected in failures:
                with self.subTest(command=command):
                    with self.assertRaises(ftplib.error_perm) as e:
                        ftp.sendcmd(command)
                    self.assertEqual(str(e.exception), expected)
            # A refused passive download leaves the session's abort flag set; a checksum of
            # several blocks that follows is not stopped by it.
            ftp.sendcmd("PASV")
            with self.assertRaises(ftplib.error_perm):
                ftp.sendcmd("RETR missing.bin")
            self.assertEqual(ftp.sendcmd("XMD5 data.bin"), "250 " + md5(self.data))
            with self.assertRaises(ftplib.error_perm) as e:
                ftp.sendcmd("XCRC sub")
            self.assertTrue(str(e.exception).startswith("550 CRC failed : '"), str(e.exception))
            ftp.quit()

    def test_sums_on_the_worker(self):
        with Fixture("--md5-thread-size", "1", root=self.root) as fx:
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", fx.port, timeout=60)
            ftp.login("test", "test")
            self.check_cases(ftp)
            ftp.quit()
            # A second checksum while the first one's job runs is refused; the first answers
            # after it. Both lines arrive together, so the second is read before the job ends.
            raw = Raw(fx.port)
            raw.sock.sendall(b"XCRC data.bin\r\nXMD5 data.bin 10\r\n")
            self.assertEqual(raw.read(), "550 MD5 SUM failed : 'data.bin 10'.")
            self.assertEqual(raw.read(), "250 " + crc(self.data))
            self.assertEqual(raw.cmd("NOOP"), "200 Ok. Parameter was ''.")
            raw.close()


class LargeChecksumTest(unittest.TestCase):
    """A checksum of a large file on the worker does not hold up the other sessions."""

    def test_other_sessions_answer_meanwhile(self):
        root = tempfile.mkdtemp(prefix="ftpcrc-big-")
        try:
            size = 1 << 30
            with open(os.path.join(root, "big.bin"), "wb") as f:
                f.truncate(size)  # sparse: no disk space, still read in full
            h = hashlib.md5()
            zeros = bytes(1 << 20)
            for _ in range(size >> 20):
                h.update(zeros)
            expected = "250 " + h.hexdigest().upper()
            with Fixture("--md5-thread-size", "1000000", "--modez", root=root) as fx:
                busy = Raw(fx.port)
                other = Raw(fx.port)
                busy.send("XMD5 big.bin")
                time.sleep(0.2)
                answers = 0
                while not busy.has_reply() and answers < 5:
                    self.assertEqual(other.cmd("NOOP"), "200 Ok. Parameter was ''.")
                    answers += 1
                self.assertGreater(answers, 0, "the checksum ended before any NOOP")
                self.assertEqual(busy.read(), expected)
                # A client that leaves during a job: the job stops, the server goes on.
                gone = Raw(fx.port)
                gone.send("XCRC big.bin")
                gone.close()
                self.assertEqual(other.cmd("NOOP"), "200 Ok. Parameter was ''.")
                # ABOR stops a running checksum: its failure reply comes first.
                busy.send("XMD5 big.bin")
                time.sleep(0.1)
                busy.send("ABOR")
                first = busy.read()
                if first.startswith("250 "):  # finished before the ABOR arrived
                    self.assertEqual(first, expected)
                else:
                    self.assertEqual(first, "550 MD5 SUM failed : 'big.bin'.")
                self.assertEqual(busy.read(), "225 ABOR command successful.")
                # An upload that ends while a checksum job runs is not inflated: one job per
                # session. Its reply comes at once, the checksum's after the job.
                self.assertEqual(busy.cmd("MODE Z"), "200 MODE Z Ok")
                data = busy.data(busy.pasv())
                busy.send("XMD5 big.bin")
                time.sleep(0.1)
                self.assertEqual(busy.cmd("STOR up.bin"), "150 Opening data connection for up.bin.")
                data.sendall(zlib.compress(b"x" * 100000))
                data.close()
                first = busy.read()
                if first.startswith("250 "):  # the job ended before the upload did
                    self.assertEqual(first, expected)
                    self.assertTrue(busy.read().startswith("226 File received ok"))
                else:
                    self.assertEqual(first, "426 Connection closed; transfer aborted. Error "
                                            "Failed to start decompress - busy")
                    self.assertEqual(busy.read(), expected)
                self.assertEqual(os.listdir(os.path.join(RUNTIME, "ftpsrvwork")), [])
                busy.close()
                other.close()
        finally:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    try:
        unittest.main()
    finally:
        shutil.rmtree(RUNTIME, ignore_errors=True)
