"""Configured roots in folders of real local users, with the server running as root.

Ordinary setups log in and work: a folder that a member made through FTP (so root's) given to
others as a home and as a virtual folder, a folder made by root inside a user's folder, a folder of
one user's inside another's, and folders written with "..". A link of root's that stands in a
user's folder is not followed, so that user cannot move it into the place of a configured root: a
home refuses the login, a virtual folder is left out of the session with a log line naming the
member, the folder and the cause, and the rest of the session works. And no reply tells whether
anything exists where a link in a member's home leads out of it. Needs root: the users are real
other uids."""
import contextlib
import ftplib
import io
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import test_root_links as rl  # noqa: E402
from e2etools import as_root, requires  # noqa: E402

ALICE, BOB = rl.ALICE, rl.BOB
OWN = b"alice's own file\n"
BOBS = b"bob's file\n"
SECRET = b"root only\n"


def stor(ftp, name, data):
    ftp.storbinary("STOR " + name, io.BytesIO(data))


class Tree:
    """base/users/alice/ftp (alice's home, own.txt), base/users/bob/ftp (bob's home, bobs.txt),
    base/users/bob/private (bob's, 0700), base/rootonly (0700, secret.txt)."""

    def __init__(self):
        self.base = os.path.realpath(tempfile.mkdtemp(prefix="rootsetups-"))
        os.chmod(self.base, 0o755)
        self.users = rl.folder(os.path.join(self.base, "users"))
        self.alice = rl.folder(os.path.join(self.users, "alice"), ALICE)
        self.ftp = rl.folder(os.path.join(self.alice, "ftp"), ALICE)
        rl.put(os.path.join(self.ftp, "own.txt"), OWN, ALICE)
        rl.folder(os.path.join(self.users, "bob"), BOB)
        self.bob = rl.folder(os.path.join(self.users, "bob", "ftp"), BOB)
        rl.put(os.path.join(self.bob, "bobs.txt"), BOBS, BOB)
        self.private = rl.folder(os.path.join(self.users, "bob", "private"), BOB, 0o700)
        self.rootonly = rl.folder(os.path.join(self.base, "rootonly"), 0, 0o700)
        rl.put(os.path.join(self.rootonly, "secret.txt"), SECRET)

    def remove(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def state(self, folder):
        """Every name below folder with its bytes (None for folders and links)."""
        out = {}
        for top, dirs, files in os.walk(folder):
            for n in dirs + files:
                p = os.path.join(top, n)
                if os.path.isdir(p) or os.path.islink(p):
                    out[os.path.relpath(p, folder)] = None
                else:
                    with open(p, "rb") as f:
                        out[os.path.relpath(p, folder)] = f.read()
        return out


def start(members, **settings):
    from ostrelfixture import OstrelFixture
    base = {"autoban": 0}
    base.update(settings)
    return OstrelFixture(settings=base, members=members).start()


def link_lines(f):
    return [x for x in f.log_lines().splitlines() if "leads through" in x or "left out" in x]


@requires(lambda: os.environ.get("OSTREL_FIXTURE"), "ostrel-fixture not built")
@as_root  # the folders are other real uids'
class OrdinarySetups(unittest.TestCase):
    def test_folders_of_other_owners_on_the_way_log_in_and_work(self):
        from ostrelfixture import member
        t = Tree()
        try:
            a = t.ftp
            up = os.path.join(t.users, "alice", "..", "alice", "ftp")  # written with ".."
            # (user, home, further virtual folders, files to read: {client path: bytes})
            setups = [
                ("dave", a + "/shared", {}, {"f.txt": OWN}),           # made by alice over FTP
                ("erin", a + "/renamed", {}, {"g.txt": OWN}),          # made and renamed so
                ("fred", a + "/rootmade", {}, {"r.txt": SECRET}),      # root's mkdir in alice's
                ("gina", a + "/bobs", {}, {"b.txt": BOBS}),            # bob's folder in alice's
                ("hank", os.path.join(t.users, "alice", "..", "bob", "ftp"), {},
                 {"bobs.txt": BOBS}),
                ("bob", t.bob, {"shared": a + "/shared", "made": a + "/rootmade",
                                "mixed": a + "/bobs", "dots": up + "/shared/"},
                 {"bobs.txt": BOBS, "/shared/f.txt": OWN, "/made/r.txt": SECRET,
                  "/mixed/b.txt": BOBS, "/dots/f.txt": OWN}),
            ]
            members = [member("alice", "pw", t.ftp)]
            for user, home, virtual, _ in setups:
                members.append(member(user, "pw", home, virtualdir="".join(
                    "%s=%s;" % kv for kv in virtual.items())))
            with start(members) as f:
                # Alice makes and fills folders over FTP, which the server (root) owns.
                ftp = f.login("alice", "pw")
                try:
                    ftp.mkd("shared")
                    stor(ftp, "shared/f.txt", OWN)
                    ftp.mkd("tmp")
                    stor(ftp, "tmp/g.txt", OWN)
                    ftp.rename("tmp", "renamed")
                finally:
                    ftp.quit()
                self.assertEqual(os.stat(a + "/shared").st_uid, 0)
                # Root's mkdir in alice's folder; a folder of bob's in alice's folder.
                rl.folder(a + "/rootmade")
                rl.put(a + "/rootmade/r.txt", SECRET)
                rl.folder(a + "/bobs", BOB)
                rl.put(a + "/bobs/b.txt", BOBS, BOB)
                for user, _, _, files in setups:
                    with self.subTest(user=user):
                        ftp = f.login(user, "pw")
                        try:
                            for name, data in files.items():
                                self.assertEqual(rl.retr(ftp, name), data)
                                folder = os.path.dirname(name) + "/" if "/" in name else "."
                                new = folder.rstrip("/") + "/new-" + user + ".txt"
                                stor(ftp, new, user.encode())
                                self.assertEqual(ftp.size(new), len(user))
                                self.assertIn("new-" + user + ".txt", ftp.nlst(folder))
                                ftp.delete(new)
                        finally:
                            ftp.quit()
                self.assertEqual(link_lines(f), [])
        finally:
            t.remove()

    def test_a_bad_virtual_folder_costs_only_that_folder(self):
        """Alice can put her own link in the place of a folder that bob has as a virtual folder:
        bob still logs in, with his home and his other folders, and the log tells why."""
        from ostrelfixture import member
        t = Tree()
        try:
            spot = rl.folder(os.path.join(t.alice, "spot"), ALICE)
            rl.folder(os.path.join(t.alice, "good"), ALICE)
            rl.put(os.path.join(t.alice, "good", "own.txt"), OWN, ALICE)
            rl.as_user(ALICE, lambda: (os.rmdir(spot), os.symlink(t.rootonly, spot)))
            members = [member("bob", "pw", t.bob, virtualdir="spot=%s;good=%s;missing=%s;" % (
                spot, os.path.join(t.alice, "good"), os.path.join(t.base, "gone")))]
            with start(members) as f:
                ftp = f.login("bob", "pw")
                try:
                    self.assertEqual(rl.retr(ftp, "bobs.txt"), BOBS)
                    self.assertEqual(rl.retr(ftp, "/good/own.txt"), OWN)
                    for name in ("/spot/secret.txt", "/missing/x"):
                        with self.assertRaises(ftplib.error_perm):
                            rl.retr(ftp, name)
                finally:
                    ftp.quit()
                shown = f.log_lines(wait_for="/missing of bob left out")
                lines = link_lines(f)
                spot_line = [x for x in lines if "/spot of bob left out" in x]
                self.assertEqual(len(spot_line), 1, lines)
                self.assertIn(spot + " leads through a link that another user may have placed: "
                              + spot, spot_line[0])
                gone = [x for x in lines if "/missing of bob left out" in x]
                self.assertEqual(len(gone), 1, shown)
                self.assertIn("No such file or directory", gone[0])
                self.assertNotIn("leads through", gone[0])
        finally:
            t.remove()


@requires(lambda: os.environ.get("OSTREL_FIXTURE"), "ostrel-fixture not built")
@as_root  # the folders are other real uids'
class MovedRootLinks(unittest.TestCase):
    """The administrator made links inside alice's folder; alice moves them into the places of
    configured roots (a rename keeps a link's owner)."""

    def test_root_links_moved_by_the_folders_owner_are_not_followed(self):
        from ostrelfixture import member
        t = Tree()
        try:
            share = os.path.join(t.alice, "share")
            share2 = os.path.join(t.alice, "share2")
            os.symlink(t.bob, share)
            os.symlink(t.rootonly, share2)
            pub = os.path.join(t.alice, "pub")
            rl.as_user(ALICE, lambda: (os.rename(t.ftp, t.ftp + ".old"), os.rename(share, t.ftp),
                                       os.rename(share2, pub)))
            self.assertEqual(os.lstat(t.ftp).st_uid, 0)
            before = t.state(t.bob), t.state(t.rootonly)
            members = [member("alice", "pw", t.ftp),
                       member("bob", "pw", t.bob, virtualdir="x=%s;" % pub),
                       # the administrator's link where it stands, as a home
                       member("carl", "pw", pub)]
            with start(members) as f:
                for user, folder in (("alice", t.ftp), ("carl", pub)):
                    with self.subTest(user=user):
                        ftp = f.connect()
                        try:
                            with self.assertRaises(ftplib.error_perm):
                                ftp.login(user, "pw")
                        finally:
                            ftp.close()
                        shown = f.log_lines(wait_for="as %s, home folder" % user)
                        line = [x for x in shown.splitlines() if "as %s, home" % user in x]
                        self.assertTrue(line, shown)
                        self.assertIn(folder + " leads through a link that another user may have "
                                      "placed: " + folder, line[0])
                ftp = f.login("bob", "pw")
                try:
                    self.assertEqual(rl.retr(ftp, "bobs.txt"), BOBS)
                    for cmd in ("RETR /x/secret.txt", "STOR /x/new.txt", "DELE /x/secret.txt",
                                "CWD /x"):
                        with self.subTest(cmd=cmd), self.assertRaises(ftplib.error_perm):
                            if cmd.startswith("RETR"):
                                rl.retr(ftp, cmd[5:])
                            elif cmd.startswith("STOR"):
                                stor(ftp, cmd[5:], b"bob's bytes\n")
                            else:
                                ftp.sendcmd(cmd)
                finally:
                    ftp.quit()
                shown = f.log_lines(wait_for="/x of bob left out")
                self.assertTrue([x for x in link_lines(f) if "/x of bob left out" in x], shown)
            self.assertEqual((t.state(t.bob), t.state(t.rootonly)), before)
        finally:
            t.remove()


@as_root  # the folders are other real uids'
class NoReplyTellsWhatExistsOutside(unittest.TestCase):
    """Alice's link l in her home leads to t in bob's 0700 folder. Every command form that names
    a path through l answers alike whether t (a folder with x and d in it) exists or not: through
    Ostrel's policy, and from the engine alone."""

    # Commands answered on the control connection, and those that open a data connection.
    CONTROL = ["SIZE l/x", "MDTM l/x", "MLST l/x", "MLST l", "MLST l/", "XMD5 l/x", "XCRC l/x",
               "DELE l/x", "RNFR l/x", "RNFR l/d", "RMD l/d", "MKD l/new", "MKD l/d", "CWD l",
               "CWD l/d", "SITE CMLSD l/", "SITE CMLSD l/d", "SIZE l", "XMD5 l"]
    DATA = ["LIST l/", "LIST l/x", "LIST l/d", "NLST l/", "NLST l/d", "MLSD l/", "MLSD l/d",
            "RETR l/x", "STOR l/x", "STOR l/new", "APPE l/x", "STOR l/d/new"]

    def replies(self, login):
        out = {}
        ftp = login()
        try:
            ftp.voidcmd("TYPE I")
            for cmd in self.CONTROL:
                try:
                    out[cmd] = ftp.sendcmd(cmd)
                except ftplib.all_errors as e:
                    out[cmd] = str(e)
            # The two halves of a rename into l.
            try:
                ftp.sendcmd("RNFR own.txt")
                out["RNTO l/y"] = ftp.sendcmd("RNTO l/y")
            except ftplib.all_errors as e:
                out["RNTO l/y"] = str(e)
            for cmd in self.DATA:
                try:
                    conn = ftp.transfercmd(cmd)
                    data = b""
                    if not cmd.startswith(("STOR", "APPE")):
                        conn.settimeout(30)
                        with conn.makefile("rb") as r:
                            data = r.read()
                    conn.close()
                    out[cmd] = "opened: %s %r" % (ftp.voidresp(), data)
                except ftplib.all_errors as e:
                    out[cmd] = str(e)
        finally:
            ftp.quit()
        return out

    def compare(self, server, refused=True):
        """server(t) -> a context manager giving a function that logs alice in; refused: every
        command is to fail (the engine alone answers a listing it refuses with an empty one)."""
        t = Tree()
        try:
            target = os.path.join(t.private, "t")
            rl.folder(target, BOB)
            rl.folder(os.path.join(target, "d"), BOB)
            rl.put(os.path.join(target, "x"), BOBS, BOB)
            rl.as_user(ALICE, lambda: os.symlink(target, os.path.join(t.ftp, "l")))
            before = t.state(t.private)
            with server(t) as login:
                there = self.replies(login)
                self.assertEqual(t.state(t.private), before)
                os.rename(target, target + ".away")
                gone = self.replies(login)
                os.rename(target + ".away", target)
            self.assertEqual(t.state(t.private), before)
            for cmd in there:
                with self.subTest(cmd=cmd):
                    self.assertEqual(there[cmd], gone[cmd])
                    if refused:
                        self.assertRegex(there[cmd], r"^[45]\d\d")
        finally:
            t.remove()

    @requires(lambda: os.environ.get("OSTREL_FIXTURE"), "ostrel-fixture not built")
    def test_through_the_policy(self):
        @contextlib.contextmanager
        def server(t):
            from ostrelfixture import member
            with start([member("alice", "pw", t.ftp)]) as f:
                yield lambda: f.login("alice", "pw")
        self.compare(server)

    @requires(lambda: os.environ.get("FTP_FIXTURE"), "ftp-fixture not built")
    def test_engine_alone(self):
        @contextlib.contextmanager
        def server(t):
            from ftpfixture import Fixture
            with Fixture("--user", "alice", "--pass", "pw", root=t.ftp) as f:
                def login():
                    ftp = ftplib.FTP()
                    ftp.connect("127.0.0.1", f.port, timeout=30)
                    ftp.login("alice", "pw")
                    return ftp
                yield login
        self.compare(server, refused=False)


if __name__ == "__main__":
    unittest.main(verbosity=2)
