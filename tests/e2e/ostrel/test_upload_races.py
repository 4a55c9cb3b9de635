"""What an upload leaves in the books: the checksum cache (a sum taken while an upload writes the
file, also on the worker, an upload through a link or a hard link, a worker's sum while its
session renames), and the quota (a delete between an upload's command and its first byte, an
upload through a link, an upload renamed away while it runs)."""
import ftplib
import hashlib
import io
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import e2etools  # noqa: E402
from ostrelfixture import OstrelFixture, member  # noqa: E402


def md5_reply(ftp, name):
    return ftp.sendcmd("XMD5 " + name).split()[-1].lower()


def keep_time(ftp, name, mtime):
    """Sets the file's time back, as a client that keeps the times of what it uploads does."""
    ftp.sendcmd("MFMT %s %s" % (time.strftime("%Y%m%d%H%M%S", time.gmtime(mtime)), name))


def read(path):
    with open(path, "rb") as f:
        return f.read()


class UploadRaces(unittest.TestCase):
    def setUp(self):
        self.base = e2etools.temp_folder(self, "uploadraces-")
        self.home = os.path.join(self.base, "home")
        os.makedirs(self.home)

    def test_upload_through_a_link_drops_the_targets_sum(self):
        old, new = b"a" * 4096, b"b" * 4096
        real = os.path.join(self.home, "real.bin")
        e2etools.write_file(real, old, mtime=1600000000)
        os.symlink("real.bin", os.path.join(self.home, "link.bin"))
        with OstrelFixture(settings={"autoban": 0},
                           members=[member("bob", "pw", self.home)]) as f:
            ftp = f.login("bob", "pw")
            try:
                self.assertEqual(md5_reply(ftp, "real.bin"), hashlib.md5(old).hexdigest())
                ftp.storbinary("STOR link.bin", io.BytesIO(new))
                keep_time(ftp, "link.bin", 1600000000)
                self.assertEqual(read(real), new)
                self.assertEqual(md5_reply(ftp, "real.bin"), hashlib.md5(new).hexdigest())
            finally:
                ftp.quit()

    def test_sum_asked_while_an_upload_rewrites_the_file_in_place(self):
        size = 256 * 1024
        old, new = b"a" * size, b"a" + b"b" * (size - 1)
        path = os.path.join(self.home, "f.bin")
        e2etools.write_file(path, old)
        with OstrelFixture(settings={"autoban": 0},
                           members=[member("bob", "pw", self.home)]) as f:
            writer, asker = f.login("bob", "pw"), f.login("bob", "pw")
            try:
                writer.voidcmd("TYPE I")
                writer.sendcmd("REST 1")
                data = writer.transfercmd("STOR f.bin")
                data.sendall(new[1:size // 2])
                e2etools.wait_for(lambda: read(path)[:size // 2] == new[:size // 2])
                half = md5_reply(asker, "f.bin")
                self.assertNotEqual(half, hashlib.md5(new).hexdigest())
                data.sendall(new[size // 2:])
                data.shutdown(socket.SHUT_WR)
                data.close()
                writer.voidresp()
                # (the rest follows within the two seconds that the cache tells times by)
                self.assertEqual(read(path), new)
                self.assertEqual(md5_reply(asker, "f.bin"), hashlib.md5(new).hexdigest())
            finally:
                writer.quit()
                asker.quit()

    def test_upload_through_a_hard_link_drops_the_other_names_sum(self):
        old, new = b"a" * 4096, b"b" * 4096
        e2etools.write_file(os.path.join(self.home, "b.bin"), old, mtime=1600000000)
        with OstrelFixture(settings={"autoban": 0},
                           members=[member("bob", "pw", self.home)]) as f:
            ftp = f.login("bob", "pw")
            try:
                self.assertEqual(md5_reply(ftp, "b.bin"), hashlib.md5(old).hexdigest())
                os.link(os.path.join(self.home, "b.bin"), os.path.join(self.home, "a.bin"))
                ftp.storbinary("STOR a.bin", io.BytesIO(new))
                keep_time(ftp, "a.bin", 1600000000)
                self.assertEqual(md5_reply(ftp, "b.bin"), hashlib.md5(new).hexdigest())
            finally:
                ftp.quit()

    def test_upload_that_ends_while_a_worker_sums_the_file(self):
        # The sum of a large file runs on the session's worker; another session's upload into
        # the same file ends before it. What the worker read is no content the file keeps: the
        # next request must compute the sum afresh.
        path = os.path.join(self.home, "big.bin")
        with OstrelFixture(settings={"autoban": 0},
                           members=[member("bob", "pw", self.home)]) as f:
            asker, writer = f.login("bob", "pw"), f.login("bob", "pw")
            try:
                for round in range(3):
                    with self.subTest(round=round):
                        e2etools.write_file(path, bytes([65 + round]) * (64 << 20))
                        writer.voidcmd("TYPE I")
                        data = writer.transfercmd("STOR big.bin", rest=5)
                        asker.putcmd("XMD5 big.bin")
                        time.sleep(0.02)
                        data.sendall(b"new")
                        data.close()
                        writer.voidresp()
                        self.assertTrue(asker.getresp().startswith("250"))
                        self.assertEqual(md5_reply(asker, "big.bin"),
                                         hashlib.md5(read(path)).hexdigest())
            finally:
                asker.quit()
                writer.quit()

    def test_worker_sum_is_kept_whatever_the_session_did_meanwhile(self):
        # A rename by the same session while its worker sums a large file: the sum is still kept
        # for the file it was computed for (and not taken for the rename's own notice).
        path = os.path.join(self.home, "big.bin")
        e2etools.write_file(path, b"q" * (64 << 20))
        e2etools.write_file(os.path.join(self.home, "a.txt"), b"a")
        with OstrelFixture(settings={"autoban": 0},
                           members=[member("bob", "pw", self.home)]) as f:
            ftp = f.login("bob", "pw")
            try:
                ftp.putcmd("XMD5 big.bin")
                self.assertTrue(ftp.sendcmd("RNFR a.txt").startswith("350"))
                replies = [ftp.sendcmd("RNTO c.txt"), ftp.getresp()]
                self.assertTrue(any("renamed" in r for r in replies), replies)
                md5_reply(ftp, "big.bin")
                self.assertIn("> MD5 from cache " + path,
                              f.log_lines(wait_for="> MD5 from cache "))
            finally:
                ftp.quit()

    def test_delete_between_the_command_and_the_first_byte_is_counted_once(self):
        # A quota of 1000 bytes, a home of 600: after the race the home holds 600 bytes again,
        # so a second file of 600 bytes still fits, and a third does not.
        e2etools.write_file(os.path.join(self.home, "big.bin"), b"x" * 600)
        with OstrelFixture(settings={"autoban": 0}, members=[
                member("bob", "pw", self.home, foldersize=1000)]) as f:
            uploader, deleter = f.login("bob", "pw"), f.login("bob", "pw")
            try:
                uploader.voidcmd("TYPE I")
                port = e2etools.pasv_port(uploader.sendcmd("PASV"))
                uploader.putcmd("STOR big.bin")
                f.log_lines(wait_for="> Upload file ")
                deleter.voidcmd("DELE big.bin")
                data = socket.create_connection(("127.0.0.1", port), timeout=30)
                self.assertTrue(uploader.getresp().startswith("150"))
                data.sendall(b"y" * 600)
                data.close()
                uploader.voidresp()
                uploader.storbinary("STOR second.bin", io.BytesIO(b"z" * 600))
                with self.assertRaises(ftplib.error_perm) as refused:
                    uploader.storbinary("STOR third.bin", io.BytesIO(b"z" * 600))
                self.assertIn("Insufficient disk space", str(refused.exception))
            finally:
                uploader.quit()
                deleter.quit()

    def quota_holds(self, f, ftp):
        """With 1200 of the 1000 bytes of bob's quota in use, a further upload is refused."""
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.storbinary("STOR third.bin", io.BytesIO(b"z" * 600))
        self.assertIn("Insufficient disk space", str(refused.exception))
        self.assertFalse(os.path.exists(os.path.join(self.home, "third.bin")))

    def test_uploads_count_whatever_name_reached_their_file(self):
        # A quota of 1000 bytes, an empty home: each case writes 600 bytes, a second file of 600
        # still fits, and a third must be refused.
        os.makedirs(os.path.join(self.home, "data"))
        os.symlink("data/real.bin", os.path.join(self.home, "link.bin"))
        os.symlink("data", os.path.join(self.home, "dir"))

        def through_file_link(f, ftp):
            ftp.storbinary("STOR link.bin", io.BytesIO(b"y" * 600))

        def through_folder_link(f, ftp):
            ftp.storbinary("STOR dir/in.bin", io.BytesIO(b"y" * 600))

        def renamed_away_while_running(f, ftp):
            other = f.login("bob", "pw")
            try:
                ftp.voidcmd("TYPE I")
                data = ftp.transfercmd("STOR moving.bin")
                data.sendall(b"y" * 100)
                moving = os.path.join(self.home, "moving.bin")
                e2etools.wait_for(lambda: os.path.exists(moving) and len(read(moving)) == 100)
                other.sendcmd("RNFR moving.bin")
                other.sendcmd("RNTO data/moved.bin")
                data.sendall(b"y" * 500)
                data.close()
                ftp.voidresp()
            finally:
                other.quit()
            self.assertEqual(os.path.getsize(os.path.join(self.home, "data", "moved.bin")), 600)

        for case in (through_file_link, through_folder_link, renamed_away_while_running):
            with self.subTest(case.__name__):
                for folder in (self.home, os.path.join(self.home, "data")):
                    for name in os.listdir(folder):
                        if os.path.isfile(os.path.join(folder, name)) and not os.path.islink(
                                os.path.join(folder, name)):
                            os.remove(os.path.join(folder, name))
                with OstrelFixture(settings={"autoban": 0}, members=[
                        member("bob", "pw", self.home, foldersize=1000)]) as f:
                    ftp = f.login("bob", "pw")
                    try:
                        case(f, ftp)
                        ftp.storbinary("STOR second.bin", io.BytesIO(b"z" * 600))
                        self.quota_holds(f, ftp)
                    finally:
                        ftp.quit()


if __name__ == "__main__":
    unittest.main(verbosity=2)
