"""File names on the wire against ftp-fixture with the engine's default code page: curl, wget,
ncftp and lftp (none of which sends OPTS UTF8 here) list and download "é ü.txt" and "日本語.txt"
as they are on disk, and wget -m descends into folders through the physical path PWD shows.
ncftpget -R and lftp mirror copy a tree whose folder names hold blanks, byte for byte."""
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


def tree(top):
    """Every folder and file below top by its path from top, files with their bytes."""
    found = {}
    for base, dirs, files in os.walk(top):
        for d in dirs:
            found[os.path.relpath(os.path.join(base, d), top)] = None
        for f in files:
            with open(os.path.join(base, f), "rb") as fh:
                found[os.path.relpath(os.path.join(base, f), top)] = fh.read()
    return found


class BlanksInFolderNamesTest(unittest.TestCase):
    """Clients name such folders unquoted ("MLSD dir with space"), as RFC 3659 has it."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="blanks-root-")
        self.out = tempfile.mkdtemp(prefix="blanks-out-")
        top = os.path.join(self.root, "top")
        files = {
            "dir with space/a b.txt": b"one\n",
            "dir with space/inner  two blanks/deep file.bin": bytes(range(256)) * 300,
            "dir with space/inner  two blanks/x": b"",
            "dir/plain.txt": b"the folder whose name starts the others\n",
            "é folder ü/日本 語.txt": "名前".encode(),
            "plain/y": os.urandom(70000),
        }
        for rel, body in files.items():
            path = os.path.join(top, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(body)
        os.makedirs(os.path.join(top, "empty folder"))
        self.want = tree(top)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.out, ignore_errors=True)

    def test_ncftpget_recursive(self):
        with Fixture(root=self.root) as fx:
            run(["ncftpget", "-u", USER, "-p", PASS, "-P", str(fx.port), "-V", "-R",
                 "127.0.0.1", self.out, "/top"])
        self.assertEqual(tree(os.path.join(self.out, "top")), self.want)

    def test_lftp_mirror(self):
        # lftp walks back up by the components of the path PWD showed ("CWD /tmp", ...), which
        # a physical path shown does not allow: the paths are shown from the home.
        with Fixture("--hide-path", root=self.root) as fx:
            for feat in ("yes", "no"):  # machine listings, then LIST
                got = os.path.join(self.out, "got-" + feat)
                script = ("set ftp:use-feat %s; set ftp:use-mlsd %s; set net:max-retries 1; "
                          "open -u %s,%s -p %d 127.0.0.1; mirror top %s"
                          % (feat, feat, USER, PASS, fx.port, got))
                run(["lftp", "-c", script])
                self.assertEqual(tree(got), self.want, feat)


if __name__ == "__main__":
    unittest.main()
