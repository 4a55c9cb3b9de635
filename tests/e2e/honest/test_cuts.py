"""Transfers the client cuts short are answered as failures, never as complete: an upload or a
download ended by a reset, a download whose client goes away in the middle. Ostrel's
communication log shows the failure; a cut upload's checksum is not published."""
import ftplib
import io
import os
import subprocess
import tempfile
import time
import unittest

from servers import SERVERS, engine, ostrel, reset

RESET_UPLOAD = "426 Connection closed; transfer aborted. Error Connection reset by peer (#10054)"
RESET_DOWNLOAD = "501 Cannot RETR. Error - Connection reset by peer (#10054)"


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def final_reply(ftp):
    try:
        return ftp.voidresp()
    except ftplib.Error as e:
        return str(e)


class CutTransfers(unittest.TestCase):
    def test_a_reset_upload_fails(self):
        for name, start in SERVERS:
            with self.subTest(name), start() as s:
                ftp = s.login()
                ftp.voidcmd("TYPE I")
                conn = ftp.transfercmd("STOR cut.bin")
                conn.sendall(os.urandom(1 << 20))
                reset(conn)
                self.assertEqual(final_reply(ftp), RESET_UPLOAD)
                if s.ostrel:
                    self.assertIn(RESET_UPLOAD, s.comm(RESET_UPLOAD))
                    self.assertNotIn("226 File received ok", s.comm())
                ftp.quit()

    def test_a_reset_download_fails(self):
        for name, start in SERVERS:
            with self.subTest(name), start() as s:
                sparse(s.path("big.bin"), 32 << 20)
                ftp = s.login()
                ftp.voidcmd("TYPE I")
                conn = ftp.transfercmd("RETR big.bin")
                got = 0
                while got < 1536 * 1024:
                    got += len(conn.recv(65536))
                reset(conn)
                self.assertEqual(final_reply(ftp), RESET_DOWNLOAD)
                if s.ostrel:
                    self.assertIn(RESET_DOWNLOAD, s.comm(RESET_DOWNLOAD))
                    self.assertNotIn("226 File sent ok", s.comm())
                # The session goes on, and a whole download is still told as such.
                with open(s.path("small.bin"), "wb") as f:
                    f.write(b"small")
                out = []
                self.assertEqual(ftp.retrbinary("RETR small.bin", out.append), "226 File sent ok")
                self.assertEqual(b"".join(out), b"small")
                ftp.quit()

    def test_curl_killed_in_the_middle_of_a_download(self):
        with ostrel() as s:
            sparse(s.path("big.bin"), 64 << 20)
            curl = subprocess.Popen(["curl", "-s", "--limit-rate", "2M", "-o", os.devnull,
                                     s.url("big.bin")])
            try:
                self.assertIsNotNone(s.comm("150 Opening data connection for big.bin."))
                time.sleep(1)
            finally:
                curl.kill()
                curl.wait()
            text = s.comm("501 Cannot RETR. ")
            self.assertIn("501 Cannot RETR. ", text)
            self.assertNotIn("226 File sent ok", text)

    def test_a_cut_uploads_checksum_is_not_published(self):
        log = tempfile.NamedTemporaryFile(prefix="md5-", delete=False)
        log.close()
        self.addCleanup(os.remove, log.name)
        with engine("--md5-log", log.name) as s:
            ftp = s.login()
            ftp.voidcmd("TYPE I")
            conn = ftp.transfercmd("STOR cut.bin")
            conn.sendall(os.urandom(1 << 20))
            reset(conn)
            self.assertEqual(final_reply(ftp), RESET_UPLOAD)
            ftp.storbinary("STOR whole.bin", io.BytesIO(b"whole"))
            ftp.quit()
        with open(log.name) as f:
            lines = f.read().splitlines()
        self.assertEqual([ln.split(" ", 1)[1] for ln in lines], [s.path("whole.bin")])


if __name__ == "__main__":
    unittest.main()
