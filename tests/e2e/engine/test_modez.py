"""MODE Z: compressed downloads and uploads with lftp and ftplib, the level rules, the work folder
and the refusals."""
import ftplib
import io
import os
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from e2etools import Raw, read_all, wait_for  # noqa: E402
from ftpfixture import Fixture  # noqa: E402

# The work folder of the fixture lives under this runtime folder.
RUNTIME = tempfile.mkdtemp(prefix="ftpmodez-run-")
os.environ["XDG_RUNTIME_DIR"] = RUNTIME
WORK = os.path.join(RUNTIME, "ftpsrvwork")


def zlib_level_flag(data):
    """FLEVEL of a zlib header: 0 for level 0 and 1, 2 for the default 6, 3 for 7 to 9."""
    return data[1] >> 6


class ModeZTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="ftpmodez-")
        self.local = tempfile.mkdtemp(prefix="ftpmodez-local-")
        self.text = b"".join(b"line %d of a text that compresses well\n" % i
                             for i in range(60000))
        self.random = os.urandom(700001)
        self.files = {"text.txt": self.text, "random.bin": self.random, "empty": b"",
                      "song.mp3": self.text, "song.MP3": self.text, "song.mp3x": self.text,
                      "mp3": self.text}
        for name, data in self.files.items():
            with open(os.path.join(self.root, name), "wb") as f:
                f.write(data)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.local, ignore_errors=True)

    def login(self, fx):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", fx.port, timeout=60)
        ftp.login("test", "test")
        ftp.voidcmd("TYPE I")
        return ftp

    def assert_work_folder_clean(self):
        self.assertEqual(stat.S_IMODE(os.lstat(WORK).st_mode), 0o700)
        self.assertEqual(os.listdir(WORK), [])

    def test_refused_without_the_option(self):
        with Fixture(root=self.root) as fx:
            ftp = self.login(fx)
            with self.assertRaises(ftplib.error_perm) as e:
                ftp.sendcmd("MODE Z")
            self.assertEqual(str(e.exception), "502 MODE Z not supported")
            self.assertNotIn(" MODE Z", ftp.sendcmd("FEAT").split("\n"))
            self.assertEqual(ftp.sendcmd("REST 10"),
                             "350 REST supported. Ready to resume at byte offset 10.")
            ftp.quit()

    def test_lftp_download_and_upload(self):
        with Fixture("--modez", root=self.root) as fx:
            names = ["text.txt", "random.bin", "song.mp3", "empty"]
            upload = os.path.join(self.local, "up.txt")
            with open(upload, "wb") as f:
                f.write(self.text + self.random)
            script = ("set ftp:use-mode-z true; set net:max-retries 1; set net:timeout 30; "
                      + "; ".join("get %s -o %s" % (n, os.path.join(self.local, n))
                                  for n in names)
                      + "; put %s -o up.txt; quit" % upload)
            run = subprocess.run(
                ["lftp", "-d", "-u", "test,test", "-e", script, "127.0.0.1:%d" % fx.port],
                capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr[-3000:])
            # lftp did use MODE Z, and the compressed replies carry the size texts.
            self.assertIn("---> MODE Z", run.stderr)
            self.assertIn("<--- 200 MODE Z Ok", run.stderr)
            self.assertIn("<--- 226 File sent ok compressed size ", run.stderr)
            self.assertIn("<--- 226 File received ok compressed size ", run.stderr)
            for n in names:
                with open(os.path.join(self.local, n), "rb") as f:
                    self.assertEqual(f.read(), self.files[n], n)
            with open(os.path.join(self.root, "up.txt"), "rb") as f:
                self.assertEqual(f.read(), self.text + self.random)
            self.assert_work_folder_clean()

    def test_levels_and_replies(self):
        with Fixture("--modez", root=self.root) as fx:
            ftp = self.login(fx)
            self.assertIn(" MODE Z", ftp.sendcmd("FEAT").split("\n"))
            self.assertEqual(ftp.sendcmd("MODE z"), "200 MODE Z Ok")
            self.assertEqual(ftp.sendcmd("OPTS MODE Z LEVEL 9"), "200 MODE Z LEVEL set to 9 Ok.")
            # Listed extensions are whole items of the list, compared in lower case.
            cases = [("text.txt", 3), ("song.mp3", 0), ("song.MP3", 0), ("song.mp3x", 3),
                     ("mp3", 3), ("random.bin", 3)]
            for name, flag in cases:
                with self.subTest(name=name):
                    buf = io.BytesIO()
                    reply = ftp.retrbinary("RETR " + name, buf.write)
                    self.assertTrue(reply.startswith("226 File sent ok compressed size "), reply)
                    self.assertEqual(zlib_level_flag(buf.getvalue()), flag)
                    self.assertEqual(zlib.decompress(buf.getvalue()), self.files[name])
            # A listing is compressed at level 1 whatever level was asked for.
            buf = io.BytesIO()
            reply = ftp.retrbinary("NLST", buf.write)
            self.assertTrue(reply.startswith("226 File sent ok compressed size "), reply)
            self.assertEqual(zlib_level_flag(buf.getvalue()), 0)
            self.assertIn(b"song.mp3x\r\n", zlib.decompress(buf.getvalue()))
            # A restart position is honoured: only the rest of the file is compressed.
            self.assertTrue(ftp.sendcmd("REST 1000").startswith("350 "))
            buf = io.BytesIO()
            ftp.retrbinary("RETR text.txt", buf.write)
            self.assertEqual(zlib.decompress(buf.getvalue()), self.text[1000:])
            self.assertEqual(ftp.sendcmd("MODE S"), "200 MODE S Ok")
            buf = io.BytesIO()
            self.assertEqual(ftp.retrbinary("RETR text.txt", buf.write), "226 File sent ok")
            self.assertEqual(buf.getvalue(), self.text)
            ftp.quit()
            self.assert_work_folder_clean()

    def test_uploads(self):
        with Fixture("--modez", "--zlib-max-size", "5000000", root=self.root) as fx:
            ftp = self.login(fx)
            ftp.sendcmd("MODE Z")
            up = self.random + self.text
            reply = ftp.storbinary("STOR new.bin", io.BytesIO(zlib.compress(up, 6)))
            self.assertTrue(reply.startswith("226 File received ok compressed size "), reply)
            with open(os.path.join(self.root, "new.bin"), "rb") as f:
                self.assertEqual(f.read(), up)
            reply = ftp.storbinary("APPE new.bin", io.BytesIO(zlib.compress(b"tail", 1)))
            self.assertTrue(reply.startswith("226 File received ok"), reply)
            with open(os.path.join(self.root, "new.bin"), "rb") as f:
                self.assertEqual(f.read(), up + b"tail")
            # The summary of a compressed upload is its own reply's only.
            ftp.sendcmd("MODE S")
            self.assertEqual(ftp.storbinary("STOR plain.bin", io.BytesIO(b"plain")),
                             "226 File received ok")
            ftp.sendcmd("MODE Z")
            # Damaged data and data that would inflate beyond the limit fail; an appended-to
            # file keeps exactly what it had, a new file is left empty.
            bomb = zlib.compress(bytes(6000000), 9)
            damaged = bytearray(zlib.compress(self.text))
            damaged[100:110] = b"\xff" * 10
            cases = [("APPE new.bin", bytes(damaged), "compressed data damaged", up + b"tail"),
                     ("APPE new.bin", bomb, "uncompressed size exceeds the limit", up + b"tail"),
                     ("STOR bomb.bin", bomb, "uncompressed size exceeds the limit", b""),
                     ("STOR cut.bin", zlib.compress(self.text)[:5000], "incomplete", b"")]
            for command, data, why, left in cases:
                with self.subTest(command=command, why=why):
                    with self.assertRaises(ftplib.error_temp) as e:
                        ftp.storbinary(command, io.BytesIO(data))
                    self.assertTrue(str(e.exception).startswith(
                        "426 Connection closed; transfer aborted. Error Failed to decompress "
                        "file - "), str(e.exception))
                    self.assertIn(why, str(e.exception))
                    with open(os.path.join(self.root, command.split()[1]), "rb") as f:
                        self.assertEqual(f.read(), left)
            self.assertEqual(ftp.sendcmd("NOOP"), "200 Ok. Parameter was ''.")
            # An upload the client aborts leaves no work file behind.
            conn = ftp.transfercmd("STOR aborted.bin")
            conn.sendall(zlib.compress(self.random)[:100000])
            ftp.putcmd("ABOR")
            self.assertEqual(ftp.getline(), "426 Connection closed; ABORT requested by client.")
            self.assertEqual(ftp.getline(), "225 ABOR command successful.")
            conn.close()
            self.assertEqual(ftp.sendcmd("NOOP"), "200 Ok. Parameter was ''.")
            ftp.quit()
            self.assert_work_folder_clean()

    def test_client_lost_during_compression(self):
        with open(os.path.join(self.root, "large.bin"), "wb") as f:
            for _ in range(24):
                f.write(os.urandom(1 << 20))
        with Fixture("--modez", root=self.root) as fx:
            ftp = self.login(fx)
            ftp.sendcmd("OPTS MODE Z LEVEL 9")
            ftp.sendcmd("MODE Z")
            ftp.sendcmd("PASV")
            ftp.putcmd("RETR large.bin")
            deadline = time.monotonic() + 20
            while not os.listdir(WORK) and time.monotonic() < deadline:
                time.sleep(0.005)  # the work file appears when the job starts
            self.assertTrue(os.listdir(WORK))
            ftp.close()  # gone while the file is being compressed
            other = self.login(fx)
            deadline = time.monotonic() + 60
            while os.listdir(WORK) and time.monotonic() < deadline:
                self.assertEqual(other.sendcmd("NOOP"), "200 Ok. Parameter was ''.")
                time.sleep(0.05)
            self.assert_work_folder_clean()
            other.quit()

    def test_transfer_that_fails_midway_has_one_final_reply_and_the_next_one_works(self):
        with open(os.path.join(self.root, "large.bin"), "wb") as f:
            for _ in range(48):
                f.write(os.urandom(1 << 20))
        damaged = bytearray(zlib.compress(self.text))
        damaged[100:110] = b"\xff" * 10

        def inflation_fails(r):
            port = r.pasv()
            r.expect(r.cmd("STOR damaged.bin"), "150")
            with r.data(port) as d:
                d.sendall(bytes(damaged))
            return "426 Connection closed; transfer aborted. Error Failed to decompress file - "

        def compression_stopped(r):
            r.pasv()
            r.send("RETR large.bin")  # its 150 comes once the copy is made
            self.assertTrue(wait_for(lambda: os.listdir(WORK), step=0.005))
            r.send("ABOR")
            return "501 Cannot RETR. Failed to compress file - stopped"

        def download_reset(r):
            port = r.pasv()
            d = r.data(port)
            r.expect(r.cmd("RETR large.bin"), "150")
            self.assertTrue(d.recv(4096))
            d.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            d.close()  # a reset in the middle of the compressed data
            return "501 Cannot RETR. "

        with Fixture("--modez", "--zlib-max-size", "100000000", root=self.root) as fx:
            for fail in (inflation_fails, compression_stopped, download_reset):
                with self.subTest(case=fail.__name__):
                    r = Raw(fx.port)
                    self.addCleanup(r.close)
                    r.expect(r.cmd("TYPE I"), "200")
                    r.expect(r.cmd("MODE Z"), "200")
                    r.expect(r.cmd("OPTS MODE Z LEVEL 9"), "200")
                    expected = fail(r)
                    r.expect(r.read(), expected)
                    if fail is compression_stopped:
                        r.expect(r.read(), "225")
                    # No second final reply comes for it: the next reply is NOOP's.
                    r.expect(r.cmd("NOOP"), "200")
                    self.assertTrue(wait_for(lambda: not os.listdir(WORK)))
                    port = r.pasv()
                    r.send("RETR text.txt")
                    with r.data(port) as d:
                        r.expect(r.read(), "150")
                        data = read_all(d)
                    r.expect(r.read(), "226 File sent ok compressed size ")
                    self.assertEqual(zlib.decompress(data), self.text)
                    r.expect(r.cmd("NOOP"), "200")
                    r.close()
            self.assert_work_folder_clean()

    def test_no_resume(self):
        with Fixture("--modez", "--modez-no-resume", root=self.root) as fx:
            ftp = self.login(fx)
            self.assertTrue(ftp.sendcmd("REST 10").startswith("350 "))
            ftp.sendcmd("MODE Z")
            with self.assertRaises(ftplib.error_perm) as e:
                ftp.sendcmd("REST 10")
            self.assertEqual(str(e.exception), "501 REST not supported while using Mode Z")
            # The restart position was dropped: the whole file comes.
            buf = io.BytesIO()
            ftp.retrbinary("RETR text.txt", buf.write)
            self.assertEqual(zlib.decompress(buf.getvalue()), self.text)
            ftp.quit()


if __name__ == "__main__":
    try:
        unittest.main()
    finally:
        shutil.rmtree(RUNTIME, ignore_errors=True)
