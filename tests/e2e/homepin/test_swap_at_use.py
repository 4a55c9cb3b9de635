"""Folders swapped between the moment a command is judged and the moment its file is used.

A member's root holds sub/link-out, a link to a folder outside every root. Session A makes
d/link-out a real folder and starts an operation on a path through it; meanwhile d is renamed away
and sub is renamed to d, so that d/link-out now leads outside. Whatever the timing, nothing
outside is created, changed, read or listed, and the operation that would have reached outside
gets a failure reply. Against the engine alone (ftp-fixture) and through Ostrel's policy
(ostrel-fixture), in the home folder and in a virtual folder.

Where the file is used after the command's 150 (uploads), the swap is made by a second session
while A holds its data back. Where judging and using happen within one command, a thread swaps
the folders on disk over and over while A repeats the command.
"""
import ftplib
import hashlib
import io
import os
import shutil
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from e2etools import requires  # noqa: E402
from ftpfixture import Fixture  # noqa: E402

# Failure replies (4xx and 5xx); anything else (a dropped connection) fails the test.
REFUSED = (ftplib.error_perm, ftplib.error_temp)
SECRET = b"outside the roots\n"
DECOY = b"inside the root\n"
ROUNDS = 100


def clear(folder):
    for name in os.listdir(folder):
        p = os.path.join(folder, name)
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)
        else:
            os.remove(p)


def fail_text(fn, *args):
    """The reply text of a command expected to fail; an AssertionError when it succeeded."""
    try:
        reply = fn(*args)
    except ftplib.all_errors as e:
        return str(e)
    raise AssertionError("succeeded: %r" % (reply,))


class Tree:
    """base/home (the member's home), base/media (a virtual folder) and base/outside. Each root
    holds sub/link-out -> outside and d/link-out, a real folder. outside holds outside-only.txt
    and, like each d/link-out (with other bytes), secret.txt, victim.txt and v0.txt, v1.txt, ...
    (one for each round of a race)."""

    def __init__(self):
        self.base = os.path.realpath(tempfile.mkdtemp(prefix="swapuse-"))
        self.home = os.path.join(self.base, "home")
        self.media = os.path.join(self.base, "media")
        self.outside = os.path.join(self.base, "outside")
        for d in (self.home, self.media, self.outside):
            os.makedirs(d)
        self.reset()

    def reset(self):
        # The roots themselves stay: a session's root swapped away is a case of its own.
        for root in (self.home, self.media, self.outside):
            clear(root)
        names = ["secret.txt", "victim.txt"] + ["v%d.txt" % i for i in range(ROUNDS)]
        for name in names + ["outside-only.txt"]:
            with open(os.path.join(self.outside, name), "wb") as f:
                f.write(SECRET)
        for root in (self.home, self.media):
            os.makedirs(os.path.join(root, "sub"))
            os.symlink(self.outside, os.path.join(root, "sub", "link-out"))
            os.makedirs(os.path.join(root, "d", "link-out"))
            for name in names:
                with open(os.path.join(root, "d", "link-out", name), "wb") as f:
                    f.write(DECOY)
        self.untouched = self.outside_state()

    def changed_outside(self):
        """The names outside that were created, removed or changed since the reset."""
        now = self.outside_state()
        return sorted(n for n in set(now) | set(self.untouched)
                      if now.get(n, "gone") != self.untouched.get(n, "new"))

    def outside_state(self):
        state = {}
        for name in sorted(os.listdir(self.outside)):
            p = os.path.join(self.outside, name)
            if os.path.isfile(p):
                with open(p, "rb") as f:
                    state[name] = f.read()
            else:
                state[name] = None
        return state

    def remove(self):
        shutil.rmtree(self.base, ignore_errors=True)


def swap_by_session(b, prefix):
    """The second session moves d away and puts sub, with its link, in its place."""
    for cmd in ("RNFR %sd" % prefix, "RNTO %sd-old" % prefix, "RNFR %ssub" % prefix,
                "RNTO %sd" % prefix):
        b.sendcmd(cmd)


class Swapper(threading.Thread):
    """Swaps root/d and root/sub on disk until stopped; ends with both where they began."""

    def __init__(self, root):
        super().__init__(daemon=True)
        self.root = root
        self.stopping = threading.Event()
        self.swaps = 0

    def run(self):
        d, sub, tmp = (os.path.join(self.root, n) for n in ("d", "sub", "d-tmp"))
        while not self.stopping.is_set():
            os.rename(d, tmp)
            os.rename(sub, d)
            os.rename(d, sub)
            os.rename(tmp, d)
            self.swaps += 1

    def stop(self):
        self.stopping.set()
        self.join()


def retr(ftp, path):
    buf = io.BytesIO()
    ftp.retrbinary("RETR " + path, buf.write)
    return buf.getvalue()


def listing(ftp, cmd):
    lines = []
    ftp.retrlines(cmd, lines.append)
    return "\n".join(lines)


class AtUseChecks:
    """Shared cases; a subclass provides connect() -> ftplib.FTP (logged in) and ROOTS, a list of
    (client prefix, folder on disk) to run every case in."""

    def setUp(self):
        self.tree.reset()
        self.a = self.connect()
        self.b = self.connect()

    def tearDown(self):
        for ftp in (self.a, self.b):
            try:
                ftp.quit()
            except (ftplib.all_errors, OSError):
                ftp.close()

    def test_upload_swapped_between_150_and_data(self):
        # (command, the name in d/link-out); the data comes only after the swap.
        cases = [("STOR", "planted.txt"), ("STOR", "victim.txt"), ("APPE", "victim.txt"),
                 ("APPE", "planted.txt")]
        for prefix, folder in self.ROOTS:
            for cmd, name in cases:
                with self.subTest(root=prefix or "home", cmd=cmd, name=name):
                    self.tree.reset()
                    self.a.voidcmd("TYPE I")
                    conn = self.a.transfercmd("%s %sd/link-out/%s" % (cmd, prefix, name))
                    swap_by_session(self.b, prefix)
                    conn.sendall(b"planted by A\n")
                    conn.close()
                    reply = fail_text(self.a.voidresp)
                    self.assertRegex(reply, r"^[45]\d\d ")
                    self.assertEqual(self.tree.changed_outside(), [])
                    self.assertEqual(self.a.sendcmd("NOOP")[:3], "200")

    def test_rename_source_swapped_after_rnfr(self):
        for prefix, folder in self.ROOTS:
            with self.subTest(root=prefix or "home"):
                self.tree.reset()
                self.assertEqual(self.a.sendcmd("RNFR %sd/link-out/victim.txt" % prefix)[:3],
                                 "350")
                swap_by_session(self.b, prefix)
                self.assertRegex(fail_text(self.a.sendcmd, "RNTO %staken.txt" % prefix),
                                 r"^[45]\d\d ")
                self.assertEqual(self.tree.changed_outside(), [])
                self.assertFalse(os.path.exists(os.path.join(folder, "taken.txt")))

    def race(self, folder, attempt):
        """Runs attempt(0) with the folders in place, where it must succeed (the command itself
        works), then attempt(1) to attempt(ROUNDS - 1) while the folders are swapped on disk."""
        self.assertIsNot(attempt(0), False)
        swapper = Swapper(folder)
        swapper.start()
        try:
            for i in range(1, ROUNDS):
                try:
                    attempt(i)
                except REFUSED:
                    pass
        finally:
            swapper.stop()
        self.assertGreater(swapper.swaps, 0)

    def test_racing_swapper(self):
        a = self.a

        def get(p, i):
            self.assertEqual(retr(a, p + "d/link-out/secret.txt"), DECOY)

        def ls(cmd):
            def run(p, i):
                text = listing(a, "%s %sd/link-out" % (cmd, p))
                self.assertFalse("outside-only" in text, "the outside folder was listed")
                # A folder that cannot be read is told as listing content, after a 226.
                return "secret.txt" in text
            return run

        def facts(p, i):
            self.assertEqual(a.sendcmd("SIZE %sd/link-out/secret.txt" % p), "213 %d" % len(DECOY))
            self.assertEqual(a.sendcmd("XMD5 %sd/link-out/secret.txt" % p),
                             "250 " + hashlib.md5(DECOY).hexdigest().upper())

        def rename_in(p, i):
            own = "%sown%d.txt" % (p, i)
            a.storbinary("STOR " + own, io.BytesIO(DECOY))
            a.sendcmd("RNFR " + own)
            a.sendcmd("RNTO %sd/link-out/moved%d.txt" % (p, i))

        def rename_out(p, i):
            a.sendcmd("RNFR %sd/link-out/v%d.txt" % (p, i))
            a.sendcmd("RNTO %staken%d.txt" % (p, i))

        # (what, one attempt: raises a failure reply, or returns False when it reached nothing)
        cases = [("RETR", get), ("LIST", ls("LIST")), ("NLST", ls("NLST")), ("MLSD", ls("MLSD")),
                 ("SIZE XMD5", facts),
                 ("MDTM", lambda p, i: a.sendcmd("MDTM %sd/link-out/secret.txt" % p)),
                 ("MKD", lambda p, i: a.sendcmd("MKD %sd/link-out/new%d" % (p, i))),
                 ("DELE", lambda p, i: a.sendcmd("DELE %sd/link-out/v%d.txt" % (p, i))),
                 ("MFMT", lambda p, i: a.sendcmd("MFMT 20000101000000 %sd/link-out/victim.txt"
                                                 % p)),
                 ("RNFR out of the link", rename_out), ("RNTO into the link", rename_in)]
        for prefix, folder in self.ROOTS:
            for name, attempt in cases:
                with self.subTest(root=prefix or "home", case=name):
                    self.tree.reset()
                    victim = os.path.join(self.tree.outside, "victim.txt")
                    before = os.stat(victim).st_mtime
                    self.race(folder, lambda i: attempt(prefix, i))
                    self.assertEqual(self.tree.changed_outside(), [])
                    self.assertEqual(os.stat(victim).st_mtime, before)
                    self.assertEqual(a.sendcmd("NOOP")[:3], "200")

    def test_links_inside_the_root_still_work(self):
        for prefix, folder in self.ROOTS:
            with self.subTest(root=prefix or "home"):
                self.tree.reset()
                inner = os.path.join(folder, "inner")
                os.makedirs(inner)
                with open(os.path.join(inner, "own.txt"), "wb") as f:
                    f.write(DECOY)
                os.symlink("inner", os.path.join(folder, "in-rel"))
                os.symlink(inner, os.path.join(folder, "in-abs"))
                os.symlink("../inner/own.txt", os.path.join(folder, "d", "own-link.txt"))
                for link in ("in-rel", "in-abs"):
                    self.assertEqual(retr(self.a, "%s%s/own.txt" % (prefix, link)), DECOY)
                    self.a.storbinary("STOR %s%s/new-%s.txt" % (prefix, link, link),
                                      io.BytesIO(b"new"))
                    with open(os.path.join(inner, "new-%s.txt" % link), "rb") as f:
                        self.assertEqual(f.read(), b"new")
                    self.assertIn("own.txt", listing(self.a, "NLST %s%s" % (prefix, link)))
                self.assertEqual(retr(self.a, prefix + "d/own-link.txt"), DECOY)
                self.assertEqual(self.a.sendcmd("SIZE %sd/own-link.txt" % prefix),
                                 "213 %d" % len(DECOY))


class EngineAlone(AtUseChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = Tree()
        cls.fx = Fixture("--user", "u", "--pass", "p", root=cls.tree.home)
        cls.fx.__enter__()
        cls.ROOTS = [("", cls.tree.home)]

    @classmethod
    def tearDownClass(cls):
        try:
            cls.fx.__exit__(None, None, None)
        finally:
            cls.tree.remove()

    def connect(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.fx.port, timeout=30)
        ftp.login("u", "p")
        return ftp


@requires(lambda: os.environ.get("OSTREL_FIXTURE"), "ostrel-fixture not built")
class ThroughPolicy(AtUseChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from ostrelfixture import OstrelFixture, member
        cls.tree = Tree()
        cls.fx = OstrelFixture(settings={"autoban": 0}, members=[
            member("bob", "pw", cls.tree.home, virtualdir="music=%s;" % cls.tree.media)])
        cls.fx.start()
        cls.ROOTS = [("", cls.tree.home), ("/music/", cls.tree.media)]

    @classmethod
    def tearDownClass(cls):
        try:
            cls.fx.stop()
        finally:
            shutil.rmtree(cls.fx.tmp, ignore_errors=True)
            cls.tree.remove()

    def connect(self):
        return self.fx.login("bob", "pw")


if __name__ == "__main__":
    unittest.main(verbosity=2)
