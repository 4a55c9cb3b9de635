"""File names on the wire against ftp-fixture with the engine's default code page: curl, wget,
ncftp and lftp (none of which sends OPTS UTF8 here) list and download "é ü.txt" and "日本語.txt"
as they are on disk, and wget -m descends into folders through the physical path PWD shows."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ftpfixture import Fixture  # noqa: E402

USER, PASS = "test", "test"
TIMEOUT = 60
NAMES = {"é ü.txt": b"latin\n", "日本語.txt": b"japanese\n"}


def run(args, cwd=None):
    r = subprocess.run(args, cwd=cwd, capture_output=True, timeout=TIMEOUT)
    if r.returncode != 0:
        raise AssertionError("%s failed (%d): %s %s" % (args[0], r.returncode,
                                                         r.stdout.decode(errors="replace"),
                                                         r.stderr.decode(errors="replace")))
    return r.stdout


def url(port, path=""):
    return "ftp://%s:%s@127.0.0.1:%d/%s" % (USER, PASS, port, urllib.parse.quote(path))


class NamesTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="names-root-")
        self.out = tempfile.mkdtemp(prefix="names-out-")
        sub = os.path.join(self.root, "sub", "deeper")
        os.makedirs(sub)
        for name, body in NAMES.items():
            for folder in (self.root, sub):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(body)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.out, ignore_errors=True)

    def assert_listed(self, listing, client):
        for name in NAMES:
            self.assertIn(name.encode(), listing, "%s listing: %r" % (client, listing))

    def test_curl(self):
        with Fixture(root=self.root) as fx:
            self.assert_listed(run(["curl", "-sS", "--list-only", url(fx.port)]), "curl NLST")
            self.assert_listed(run(["curl", "-sS", url(fx.port)]), "curl LIST")
            for name, body in NAMES.items():
                self.assertEqual(run(["curl", "-sS", url(fx.port, name)]), body, name)

    def test_wget_mirror_descends_and_keeps_names(self):
        with Fixture(root=self.root) as fx:
            run(["wget", "-q", "-m", "-nH", "--no-remove-listing", "-P", self.out,
                 "ftp://%s:%s@127.0.0.1:%d/" % (USER, PASS, fx.port)])
        # wget changes into each folder by the physical path PWD showed it.
        base = self.out
        for folder in (base, os.path.join(base, "sub", "deeper")):
            for name, body in NAMES.items():
                path = os.path.join(folder, name)
                self.assertTrue(os.path.isfile(path), "%s missing; mirror holds %s" %
                                (path, sorted(os.listdir(self.out))))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), body)

    def test_ncftp(self):
        with Fixture(root=self.root) as fx:
            listing = run(["ncftpls", "-u", USER, "-p", PASS, "-P", str(fx.port), "-x", "-1",
                           "ftp://127.0.0.1/"])
            self.assert_listed(listing, "ncftpls")
            for name, body in NAMES.items():
                run(["ncftpget", "-u", USER, "-p", PASS, "-P", str(fx.port), "-V", "127.0.0.1",
                     self.out, "/" + name])
                with open(os.path.join(self.out, name), "rb") as f:
                    self.assertEqual(f.read(), body, name)

    def test_lftp(self):
        with Fixture(root=self.root) as fx:
            script = ("set ftp:charset utf-8; set ftp:use-feat no; set net:max-retries 1; "
                      "open -u %s,%s -p %d 127.0.0.1; cls -1; lcd %s; mirror sub got"
                      % (USER, PASS, fx.port, self.out))
            listing = run(["lftp", "-c", script])
            self.assert_listed(listing, "lftp cls")
            for name, body in NAMES.items():
                with open(os.path.join(self.out, "got", "deeper", name), "rb") as f:
                    self.assertEqual(f.read(), body, name)


if __name__ == "__main__":
    unittest.main()
