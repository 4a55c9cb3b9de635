"""A session's home folder (or virtual folder) that is renamed, replaced by another folder or by a
link to somewhere else after login: the session's paths are refused from then on, with the
engine alone (ftp-fixture) and through Ostrel's policy (ostrel-fixture). Putting the folder back
gives the session its files again."""
import ftplib
import io
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from e2etools import requires  # noqa: E402
from ftpfixture import Fixture  # noqa: E402

SECRET = b"outside the home\n"
OWN = b"in the home\n"


def replace_by_link(folder, outside):
    os.rename(folder, folder + ".moved")
    os.symlink(outside, folder)


def replace_by_folder(folder, outside):
    os.rename(folder, folder + ".moved")
    shutil.copytree(outside, folder)


def put_back(folder):
    if os.path.islink(folder):
        os.remove(folder)
    else:
        shutil.rmtree(folder)
    os.rename(folder + ".moved", folder)


# (name, how the folder is swapped)
SWAPS = [("link to outside", replace_by_link), ("other folder in its place", replace_by_folder)]


def refused(ftp, cmd):
    try:
        reply = ftp.sendcmd(cmd)
    except ftplib.error_perm as e:
        return str(e)
    raise AssertionError("%s was answered %r" % (cmd, reply))


def retr(ftp, name):
    buf = io.BytesIO()
    ftp.retrbinary("RETR " + name, buf.write)
    return buf.getvalue()


def closer(fx):
    """Ends the session, then stops the fixture."""
    def close(ftp):
        try:
            ftp.quit()
        finally:
            fx.__exit__(None, None, None)
    return close


class Tree:
    """home/own.txt, media/song.txt (a virtual folder), and outside/ holding those names and
    secret.txt with other bytes."""

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="homeswap-")
        self.home = os.path.join(self.base, "home")
        self.outside = os.path.join(self.base, "outside")
        self.media = os.path.join(self.base, "media")
        for d in (self.home, self.outside, self.media):
            os.makedirs(d)
        with open(os.path.join(self.home, "own.txt"), "wb") as f:
            f.write(OWN)
        with open(os.path.join(self.media, "song.txt"), "wb") as f:
            f.write(OWN)
        for name in ("own.txt", "song.txt", "secret.txt"):
            with open(os.path.join(self.outside, name), "wb") as f:
                f.write(SECRET)

    def remove(self):
        shutil.rmtree(self.base, ignore_errors=True)


class SwapChecks:
    """Shared cases; a subclass provides login(tree) -> (ftp, close)."""

    def check_home_swap(self, swap):
        tree = Tree()
        try:
            ftp, close = self.login(tree)
            try:
                self.assertEqual(retr(ftp, "own.txt"), OWN)
                swap(tree.home, tree.outside)
                for cmd in ("SIZE secret.txt", "SIZE /secret.txt", "SIZE own.txt", "MDTM own.txt",
                            "CWD /"):
                    self.assertRegex(refused(ftp, cmd), r"^5\d\d ")
                with self.assertRaises(ftplib.error_perm):
                    retr(ftp, "secret.txt")
                with self.assertRaises(ftplib.error_perm):
                    ftp.storbinary("STOR planted.txt", io.BytesIO(b"x"))
                self.assertFalse(os.path.exists(os.path.join(tree.outside, "planted.txt")))
                put_back(tree.home)
                self.assertEqual(retr(ftp, "own.txt"), OWN)
            finally:
                close(ftp)
        finally:
            tree.remove()

    def test_links_below_the_home(self):
        # (path, served): a link at any depth is judged by where it leads.
        cases = [("a/b/c/own.txt", True), ("a/b/out/secret.txt", False),
                 ("a/out/b/secret.txt", False), ("a/b/in/own.txt", True),
                 ("a/b/c/../../../own.txt", True), ("a/b/out/../own.txt", False)]
        tree = Tree()
        try:
            deep = os.path.join(tree.home, "a", "b", "c")
            os.makedirs(deep)
            shutil.copy(os.path.join(tree.home, "own.txt"), deep)
            os.makedirs(os.path.join(tree.outside, "b"))
            shutil.copy(os.path.join(tree.outside, "secret.txt"),
                        os.path.join(tree.outside, "b"))
            os.symlink(tree.outside, os.path.join(tree.home, "a", "b", "out"))
            os.symlink(tree.outside, os.path.join(tree.home, "a", "out"))
            os.symlink(deep, os.path.join(tree.home, "a", "b", "in"))
            ftp, close = self.login(tree)
            try:
                for path, served in cases:
                    with self.subTest(path):
                        if served:
                            self.assertEqual(retr(ftp, path), OWN)
                        else:
                            self.assertRegex(refused(ftp, "SIZE " + path), r"^5\d\d ")
                            with self.assertRaises(ftplib.error_perm):
                                retr(ftp, path)
            finally:
                close(ftp)
        finally:
            tree.remove()

    def test_folder_below_the_home_swapped_between_commands(self):
        # What one command found plain is not taken over by the next one.
        tree = Tree()
        try:
            sub = os.path.join(tree.home, "sub")
            os.makedirs(sub)
            with open(os.path.join(sub, "secret.txt"), "wb") as f:
                f.write(OWN)
            ftp, close = self.login(tree)
            try:
                self.assertEqual(ftp.sendcmd("SIZE sub/secret.txt"), "213 %d" % len(OWN))
                self.assertEqual(retr(ftp, "sub/secret.txt"), OWN)
                replace_by_link(sub, tree.outside)
                self.assertRegex(refused(ftp, "SIZE sub/secret.txt"), r"^5\d\d ")
                with self.assertRaises(ftplib.error_perm):
                    retr(ftp, "sub/secret.txt")
            finally:
                close(ftp)
        finally:
            tree.remove()

    def test_home_swapped_after_login_is_refused(self):
        for name, swap in SWAPS:
            with self.subTest(name):
                self.check_home_swap(swap)


class EngineAlone(SwapChecks, unittest.TestCase):
    def login(self, tree):
        fx = Fixture("--user", "u", "--pass", "p", root=tree.home)
        fx.__enter__()
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", fx.port, timeout=30)
        ftp.login("u", "p")
        return ftp, closer(fx)


@requires(lambda: os.environ.get("OSTREL_FIXTURE"), "ostrel-fixture not built")
class ThroughPolicy(SwapChecks, unittest.TestCase):
    def login(self, tree):
        from ostrelfixture import OstrelFixture, member
        fx = OstrelFixture(settings={"autoban": 0}, members=[
            member("bob", "pw", tree.home, virtualdir="music=%s;" % tree.media)])
        fx.start()
        return fx.login("bob", "pw"), closer(fx)

    def test_virtual_folder_swapped_after_login_is_refused(self):
        for name, swap in SWAPS:
            with self.subTest(name):
                tree = Tree()
                try:
                    ftp, close = self.login(tree)
                    try:
                        self.assertEqual(retr(ftp, "/music/song.txt"), OWN)
                        swap(tree.media, tree.outside)
                        self.assertRegex(refused(ftp, "SIZE /music/secret.txt"), r"^5\d\d ")
                        with self.assertRaises(ftplib.error_perm):
                            retr(ftp, "/music/song.txt")
                        # The home itself is untouched and still served.
                        self.assertEqual(retr(ftp, "own.txt"), OWN)
                        put_back(tree.media)
                        self.assertEqual(retr(ftp, "/music/song.txt"), OWN)
                    finally:
                        close(ftp)
                finally:
                    tree.remove()


if __name__ == "__main__":
    unittest.main(verbosity=2)
