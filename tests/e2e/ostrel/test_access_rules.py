"""The access rules that close the policy's side doors, through ostrel-fixture with real clients:
the upload filter also judges renames and STOU, a member's allow list, checksum sums that follow
renamed and removed folders, listings and times that take the right they reveal, display paths
inside virtual folders, roots that cannot be removed, and a ban that also stops further logins
on the connection that caused it, and a quota that follows the home's changes."""
import ftplib
import hashlib
import io
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from e2etools import write_file  # noqa: E402
from ostrelfixture import OstrelFixture, member  # noqa: E402
from test_policy import CLIENT_TIMEOUT, Tree  # noqa: E402

X, Y = b"x" * 10, b"y" * 10  # same size, different content
MD5_X, MD5_Y = hashlib.md5(X).hexdigest().upper(), hashlib.md5(Y).hexdigest().upper()


def send(name, data):
    """A step that uploads data as name."""
    return lambda ftp, tree: ftp.storbinary("STOR " + name, io.BytesIO(data))


def behind(fn):
    """A step done on disk behind the server's back (fn gets the tree); no reply."""
    return lambda ftp, tree: fn(tree) or ""


def run(ftp, tree, cmd):
    """The final reply of a command (its refusal text when refused). STOR, APPE and STOU send X;
    LIST, NLST and MLSD add the lines they brought, one per line after the reply. A callable
    step is called with the session and the tree."""
    try:
        if callable(cmd):
            return cmd(ftp, tree)
        verb = cmd.split()[0].upper()
        if verb in ("STOR", "APPE", "STOU"):
            return ftp.storbinary(cmd, io.BytesIO(X))
        if verb in ("LIST", "NLST", "MLSD"):
            lines = []
            reply = ftp.retrlines(cmd, lines.append)
            return "\n".join([reply] + lines)
        return ftp.sendcmd(cmd)
    except ftplib.Error as e:
        return str(e)


def exists(*parts):
    return lambda t: os.path.exists(os.path.join(t.root, *parts))


def absent(*parts):
    return lambda t: not os.path.exists(os.path.join(t.root, *parts))


JAN_2020 = 1577836800  # MFMT 20200101000000


def holding(data, *parts):
    def check(t):
        with open(os.path.join(t.root, *parts), "rb") as f:
            return f.read() == data
    return check


# Each row: what it shows, the member, the commands with the start of their expected reply (and
# optionally a text the reply must hold or must not hold), and what must hold on disk after.
ROWS = [
    ("a rename cannot give a blocked extension", "blockx", [
        ("STOR ok.txt", "226"), ("RNFR ok.txt", "350"), ("RNTO ok.exe", "501 File name not allowed"),
        ("RNTO OK.EXE", "501 File name not allowed"), ("STOR ok.exe", "501"),
        ("MKD dir", "257"), ("RNFR dir", "350"), ("RNTO dir.exe", "250"),
    ], [exists("blockx", "ok.txt"), absent("blockx", "ok.exe"), absent("blockx", "OK.EXE"),
        exists("blockx", "dir.exe")]),
    ("a member's allow list lets only its extensions through", "allowtxt", [
        ("STOR a.txt", "226"), ("STOR a.exe", "501"), ("RNFR a.txt", "350"),
        ("RNTO a.exe", "501 File name not allowed"), ("RNTO b.TXT", "250"),
        ("STOU", "501"), ("MKD d", "257"), ("RNFR d", "350"), ("RNTO d2", "250"),
    ], [exists("allowtxt", "b.TXT"), absent("allowtxt", "a.exe"), exists("allowtxt", "d2"),
        lambda t: not [n for n in os.listdir(os.path.join(t.root, "allowtxt"))
                       if n.isdigit() or n.startswith("FTP")]]),
    ("an anonymous rename is judged by the anonymous filter", "anonymous", [
        ("STOR up.txt", "226"), ("RNFR up.txt", "350"), ("RNTO up.SH", "501 File name not allowed"),
        ("RNTO up2.txt", "250"),
    ], [exists("anon", "up2.txt"), absent("anon", "up.SH")]),
    ("a renamed folder takes its files' sums along", "bob", [
        ("MKD d", "257"), ("MKD e", "257"), (send("d/X", X), "226"),
        ("MFMT 20200101000000 d/X", "213"), ("XMD5 d/X", "250", MD5_X),
        ("RNFR d", "350"), ("RNTO d-old", "250"), ("MKD d", "257"),
        (send("e/Y", Y), "226"), ("MFMT 20200101000000 e/Y", "213"),
        ("RNFR e/Y", "350"), ("RNTO d/X", "250"), ("XMD5 d/X", "250", MD5_Y),
        ("XMD5 d-old/X", "250", MD5_X),
    ], [holding(Y, "bob", "d", "X")]),
    ("a removed folder drops its files' sums", "bob", [
        ("MKD f", "257"), (send("f/Z", X), "226"), ("MFMT 20200101000000 f/Z", "213"),
        ("XMD5 f/Z", "250", MD5_X), ("RMD f", "550"),  # not empty: nothing removed
        (behind(lambda t: os.remove(os.path.join(t.root, "bob", "f", "Z"))), ""),
        ("RMD f", "250"), ("MKD f", "257"),
        # The same size and time as the file gone, all behind the server's back.
        (behind(lambda t: write_file(os.path.join(t.root, "bob", "f", "Z"), Y, JAN_2020)), ""),
        ("XMD5 f/Z", "250", MD5_Y),
    ], [exists("bob", "f", "Z")]),
    ("a member who may neither download nor enter learns no names, sizes or times", "blind", [
        ("MLST file.txt", "501 Permission"), ("MLST", "501 Permission"),
        ("MDTM file.txt", "501 Permission Denied"), ("SIZE file.txt", "501 Permission Denied"),
        ("LIST sub", "451 Failed: Permission denied."), ("LIST", "451"),
        ("NLST sub", "451"), ("MLSD sub", "451"),
        ("SITE CMLSD sub", "451 Failed: Permission denied.", "", "inner.txt"),
        ("SITE INDEX", "451"), ("XDMLSD sub", "451"), ("MDTM /music/song.mp3", "501 Permission"),
        ("STOR drop.bin", "226"),
    ], [exists("blind", "drop.bin")]),
    ("the rule follows the rights of the tree the path lies in", "vblind", [
        ("LIST", "226", "music"), ("MLST file.txt", "250"), ("LIST /music/", "451"),
        ("MLSD /music/", "451"), ("MLST /music/song.mp3", "501 Permission"),
        ("MDTM /music/song.mp3", "501 Permission Denied"), ("CWD /music/", "501"),
    ], []),
    ("the download right alone lets a folder be listed", "reader", [
        ("LIST sub", "226", "inner.txt"), ("MLST sub/inner.txt", "250"), ("MDTM file.txt", "213"),
    ], []),
    ("replies inside a virtual folder show the path the client knows", "bob", [
        ("CWD /music/", "250", '"/music"'), ("STOR a.txt", "226"), ("RNFR a.txt", "350"),
        ("RNTO b.txt", "250 File '/music/a.txt' renamed to '/music/b.txt'."),
        ("MKD nd", "257 '/music/nd': directory created."),
        ("MKD nd", "550 '/music/nd': file or directory already exists."),
        ("RMD nd", "250 '/music/nd': directory removed."),
        ("DELE b.txt", "250 File '/music/b.txt' deleted."),
        ("RNFR b.txt", "550 '/music/b.txt': no such file or directory."),
        ("RMD /ev/", "550 '/ev': can't remove directory."),
        ("RMD /music/", "550 '/music': can't remove directory."),
    ], [exists("emptyv"), exists("media", "song.mp3")]),
    # The home holds 10 bytes at the start; the quota is 35 and each upload is 10 bytes. The
    # test comes before an upload and refuses once less than nothing is left.
    ("the quota follows uploads, deletes and moves out", "quota", [
        ("STOR q1", "226"), ("STOR q2", "226"), ("STOR q3", "226"),
        ("STOR q4", "501 Cannot STOR. Insufficient disk space"), ("ALLO 1", "501 Insufficient"),
        ("DELE q1", "250"), ("STOR q4", "226"), ("STOR q5", "501 Cannot STOR. Insufficient"),
        ("RNFR q2", "350"), ("RNTO /music/q2", "250"), ("STOR q5", "226"),
        ("APPE q5", "550 APPE failed."),
    ], [absent("quota", "q1"), exists("media", "q2"), holding(X, "quota", "q5")]),
    ("an empty home is not removed", "empty", [
        ("RMD /", "550 '/': can't remove directory."), ("MKD x", "257"),
    ], [exists("empty", "x")]),
]


class AccessRules(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        t = cls.tree = Tree()
        t.emptyv = t.mk("emptyv")
        virtual = "music=%s;ev=%s;" % (t.media, t.emptyv)
        everything = ("download", "upload", "rename", "changedirectory", "makedirectory",
                      "deletefile", "deletedirectory")
        members = [
            member("blockx", "pw", t.home("blockx"), filecontrol=".exe;"),
            member("allowtxt", "pw", t.home("allowtxt"), filecontrol=".txt;",
                   filecontrol_allow=1),
            member("bob", "pw", t.home("bob"), virtualdir=virtual),
            member("blind", "pw", t.home("blind"), rights=["upload"], virtualdir=virtual),
            member("vblind", "pw", t.home("vblind"), rights=everything, vrights=["upload"],
                   virtualdir=virtual),
            member("reader", "pw", t.home("reader"), rights=["download"]),
            member("empty", "pw", t.mk("empty")),
            member("quota", "pw", t.home("quota"), foldersize=35, virtualdir=virtual),
        ]
        cls.fx = OstrelFixture(settings={
            "allowanonymous": 1, "anonymoushome": t.home("anon"), "anonymous_allowupload": 1,
            "anonymous_allowrename": 1, "preventuploads": ".sh;"}, members=members).start()

    @classmethod
    def tearDownClass(cls):
        cls.fx.__exit__(None, None, None)
        cls.tree.remove()

    def test_rows(self):
        for what, user, steps, checks in ROWS:
            with self.subTest(what):
                ftp = self.fx.login(user, "pw")
                for step in steps:
                    cmd, start = step[0], step[1]
                    holds = step[2] if len(step) > 2 else ""
                    lacks = step[3] if len(step) > 3 else None
                    reply = run(ftp, self.tree, cmd)
                    self.assertTrue(reply.startswith(start), "%s: %r" % (step, reply))
                    self.assertIn(holds, reply, step)
                    if lacks:
                        self.assertNotIn(lacks, reply, step)
                    # No reply ever shows where the files really are.
                    self.assertNotIn(self.tree.root, reply, step)
                ftp.quit()
                for check in checks:
                    self.assertTrue(check(self.tree), what)

    def test_lftp_rename_to_blocked_extension(self):
        home = os.path.join(self.tree.root, "blockx")
        with open(os.path.join(home, "lf.txt"), "wb") as f:
            f.write(b"x")
        lf = subprocess.run(
            ["lftp", "-c", "set net:max-retries 1; set net:timeout 30; "
             "open -u blockx,pw ftp://127.0.0.1:%d; mv lf.txt lf.exe" % self.fx.port],
            capture_output=True, text=True, timeout=120)
        self.assertNotEqual(lf.returncode, 0, lf.stdout)
        self.assertTrue(os.path.exists(os.path.join(home, "lf.txt")))
        self.assertFalse(os.path.exists(os.path.join(home, "lf.exe")))


class BanStopsLogins(unittest.TestCase):

    def test_banned_connection_logs_in_no_more(self):
        tree = Tree()
        try:
            with OstrelFixture(settings={"autoban": 1, "autoban_logins": 1},
                               members=[member("bob", "pw", tree.home("bob"))]) as f:
                other = f.connect(CLIENT_TIMEOUT)  # open before the ban
                ftp = f.connect(CLIENT_TIMEOUT)
                replies = []
                for password in ("wrong", "wrong", "pw", "pw"):
                    try:
                        replies.append(ftp.login("bob", password))
                    except ftplib.Error as e:
                        replies.append(str(e))
                self.assertTrue(replies[0].startswith("530"), replies)
                self.assertEqual(replies[1:], ["501 Banned"] * 3)
                self.assertEqual(ftp.sendcmd("NOOP")[:3], "200")  # still connected
                with self.assertRaises(ftplib.error_perm) as cm:
                    other.login("bob", "pw")
                self.assertEqual(str(cm.exception), "501 Banned")
                with self.assertRaises(ftplib.Error) as cm:
                    f.connect(CLIENT_TIMEOUT)
                self.assertIn("421 Connection not allowed", str(cm.exception))
                ftp.close()
                other.close()
        finally:
            tree.remove()


if __name__ == "__main__":
    unittest.main()
