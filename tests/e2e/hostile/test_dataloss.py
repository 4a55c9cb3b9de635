"""Uploads and downloads that other commands or sessions used to cut short or mix, while the
reply still said success."""
import ftplib
import io
import os
import shutil
import socket
import tempfile
import unittest

from hostile_client import Fixture, Raw, read_all, wait_for

BUSY = "450 Data connection busy: another transfer is still running."


class DataLossTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="ftp-loss-")
        with open(self.path("big.dat"), "wb") as f:
            f.write(bytes(i % 251 for i in range(1000)))

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.root, name)

    def active(self, c):
        """A listening socket for active mode and its PORT command."""
        lst = socket.socket()
        lst.bind(("127.0.0.1", 0))
        lst.listen(1)
        port = lst.getsockname()[1]
        c.expect(c.cmd("PORT 127,0,0,1,%d,%d" % (port // 256, port % 256)), "200")
        return lst

    def test_transfer_commands_during_an_upload_are_refused(self):
        chunk = os.urandom(100000)
        others = ["NLST", "LIST", "MLSD", "SITE DMLSD", "XDMLSD", "RETR big.dat", "STOR x.bin",
                  "APPE big.dat", "STOU", "SITE INDEX", "SITE CMLSD", "XCMLSD", "PASV",
                  "PORT 127,0,0,1,200,10", "XMD5 big.dat", "XCRC big.dat"]
        # Checksums of any size go to the session's worker, which is a transfer of its own.
        with Fixture("--md5-thread-size", "1", root=self.root) as fx:
            for mode in ("passive", "active"):
                c = Raw(fx.port)
                if mode == "passive":
                    data = c.data(c.pasv())
                    c.expect(c.cmd("STOR up.bin"), "150")
                else:
                    lst = self.active(c)
                    c.expect(c.cmd("STOR up.bin"), "150")
                    data, _ = lst.accept()
                    lst.close()
                data.sendall(chunk)
                wait_for(lambda: os.path.exists(self.path("up.bin")) and
                         os.path.getsize(self.path("up.bin")) > 0)
                for cmd in others:
                    self.assertEqual(c.cmd(cmd), BUSY, (mode, cmd))
                data.sendall(chunk)
                data.close()
                self.assertEqual(c.read(), "226 File received ok", mode)
                with open(self.path("up.bin"), "rb") as f:
                    self.assertEqual(f.read(), chunk + chunk, mode)
                # The session goes on as usual.
                data = c.data(c.pasv())
                c.expect(c.cmd("NLST"), "150")
                self.assertIn(b"up.bin", read_all(data))
                c.expect(c.read(), "226")
                os.remove(self.path("up.bin"))
                c.close()

    def test_restart_offset_survives_a_refused_download(self):
        with Fixture(root=self.root) as fx:
            c = Raw(fx.port)
            stale = c.data(c.pasv())
            c.expect(c.cmd("RETR missing"), "550")
            # The refused command left no connection behind.
            self.assertEqual(read_all(stale), b"")
            c.expect(c.cmd("REST 500"), "350")
            data = c.data(c.pasv())
            c.expect(c.cmd("STOR big.dat"), "150")
            data.sendall(b"0123456789")
            data.close()
            self.assertEqual(c.read(), "226 File received ok")
            with open(self.path("big.dat"), "rb") as f:
                body = f.read()
            self.assertEqual(len(body), 1000)
            self.assertEqual(body[500:510], b"0123456789")
            self.assertEqual(body[:500], bytes(i % 251 for i in range(500)))
            c.close()

    def test_two_uploads_of_one_file(self):
        first = os.urandom(300000)
        with Fixture(root=self.root) as fx:
            a, b = Raw(fx.port), Raw(fx.port)
            da = a.data(a.pasv())
            a.expect(a.cmd("STOR same.bin"), "150")
            da.sendall(first[:100000])
            self.assertTrue(wait_for(lambda: os.path.exists(self.path("same.bin")) and
                                     os.path.getsize(self.path("same.bin")) > 0))
            # A second upload is refused while the first one writes; so is an append.
            for cmd in ("STOR same.bin", "APPE same.bin"):
                db = b.data(b.pasv())
                self.assertEqual(b.cmd(cmd),
                                 "450 'same.bin': the file is being uploaded by another session.")
                self.assertEqual(read_all(db), b"")
            da.sendall(first[100000:])
            da.close()
            self.assertEqual(a.read(), "226 File received ok")
            with open(self.path("same.bin"), "rb") as f:
                self.assertEqual(f.read(), first)
            # Once it is done the file is free again.
            db = b.data(b.pasv())
            b.expect(b.cmd("APPE same.bin"), "150")
            db.sendall(b"tail")
            db.close()
            self.assertEqual(b.read(), "226 File received ok")
            self.assertEqual(os.path.getsize(self.path("same.bin")), len(first) + 4)

            # Both announced before either sends: the second to write fails, the file is the
            # first one's.
            da, db = a.data(a.pasv()), b.data(b.pasv())
            a.expect(a.cmd("STOR race.bin"), "150")
            b.expect(b.cmd("STOR race.bin"), "150")
            da.sendall(first)
            self.assertTrue(wait_for(lambda: os.path.exists(self.path("race.bin")) and
                                     os.path.getsize(self.path("race.bin")) > 0))
            db.sendall(b"intruder" * 1000)
            self.assertEqual(b.read(), "426 Connection closed; File is being uploaded by another "
                                       "session.")
            db.close()
            da.close()
            self.assertEqual(a.read(), "226 File received ok")
            with open(self.path("race.bin"), "rb") as f:
                self.assertEqual(f.read(), first)
            a.close()
            b.close()

    def test_download_of_a_file_cut_meanwhile_fails(self):
        with open(self.path("movie.bin"), "wb") as f:
            f.write(os.urandom(2000000))
        with Fixture("--slow-user", "slow:slow:400000", root=self.root) as fx:
            slow = ftplib.FTP()
            slow.connect("127.0.0.1", fx.port, timeout=60)
            slow.login("slow", "slow")
            conn = slow.transfercmd("RETR movie.bin")
            conn.recv(65536)
            # Another session overwrites the file with a short one while it is sent.
            other = ftplib.FTP()
            other.connect("127.0.0.1", fx.port, timeout=60)
            other.login("test", "test")
            other.storbinary("STOR movie.bin", io.BytesIO(b"short"))
            other.quit()
            while conn.recv(65536):
                pass
            conn.close()
            with self.assertRaises(ftplib.error_perm) as e:
                slow.voidresp()
            self.assertEqual(str(e.exception), "501 Cannot RETR. File changed during the transfer")
            slow.quit()


if __name__ == "__main__":
    unittest.main()
