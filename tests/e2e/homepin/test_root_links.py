"""Configured roots (a member's home, a virtual folder, a home nested in another member's home,
the anonymous home) that lie in a folder a local shell user owns. That user replaces the root by a
link of its own, to "/", to a folder only root may read, or to another member's home: the next
login does not follow it, and says so in the log (a home refuses the login, a virtual folder is
left out of the session). Links an administrator (root) placed in root's folders, and a user's
links to its own folders, keep working. Needs root, for the attacker is a real other uid:
run by another user, each case runs as root in a child through password-free sudo."""
import ftplib
import io
import os
import resource
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from e2etools import as_root, requires  # noqa: E402

ALICE = 60001  # the shell user whose folder holds the roots
BOB = 60002    # another member, owner of the home an attack aims at

OWN = b"alice's own file\n"
SECRET = b"root only\n"
BOBS = b"bob's file\n"


def as_user(uid, action):
    """Runs action() in a child process that has become uid (group too, no other groups), so
    that what it creates is really that user's."""
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
            action()
            code = 0
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise AssertionError("the action as uid %d failed" % uid)


def put(path, data, uid=0):
    with open(path, "wb") as f:
        f.write(data)
    os.chown(path, uid, uid)


def folder(path, uid=0, mode=0o755):
    os.makedirs(path)
    os.chown(path, uid, uid)
    os.chmod(path, mode)
    return path


def retr(ftp, name):
    buf = io.BytesIO()
    ftp.retrbinary("RETR " + name, buf.write)
    return buf.getvalue()


class Tree:
    """base/users/alice (alice's: ftp/ with own.txt, ftp/dave/ with own.txt, pub/ with own.txt),
    base/users/bob/ftp (bob's, bobs.txt), base/rootonly (0700, secret.txt), base/carol (a root-
    owned home), base/served (root's, own.txt)."""

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="rootlinks-")
        os.chmod(self.base, 0o755)
        users = folder(os.path.join(self.base, "users"))
        self.alice = folder(os.path.join(users, "alice"), ALICE)
        self.ftp = folder(os.path.join(self.alice, "ftp"), ALICE)
        self.nested = folder(os.path.join(self.ftp, "dave"), ALICE)
        self.pub = folder(os.path.join(self.alice, "pub"), ALICE)
        for d in (self.ftp, self.nested, self.pub):
            put(os.path.join(d, "own.txt"), OWN, ALICE)
        folder(os.path.join(users, "bob"), BOB)
        self.bob = folder(os.path.join(users, "bob", "ftp"), BOB)
        put(os.path.join(self.bob, "bobs.txt"), BOBS, BOB)
        self.rootonly = folder(os.path.join(self.base, "rootonly"), 0, 0o700)
        put(os.path.join(self.rootonly, "secret.txt"), SECRET)
        self.carol = folder(os.path.join(self.base, "carol"))
        self.served = folder(os.path.join(self.base, "served"))
        put(os.path.join(self.served, "own.txt"), OWN)

    def remove(self):
        shutil.rmtree(self.base, ignore_errors=True)


def members(t):
    from ostrelfixture import member
    return [member("alice", "pw", t.ftp),
            member("carol", "pw", t.carol, virtualdir="pub=%s;" % t.pub),
            member("dave", "pw", t.nested),
            member("bob", "pw", t.bob)]


@requires(lambda: os.environ.get("OSTREL_FIXTURE"), "ostrel-fixture not built")
@as_root  # the attacker is another real uid
class RootLinks(unittest.TestCase):
    # (where, the login that uses it, the configured folder the attacker replaces)
    WHERE = [("home", "alice", lambda t: t.ftp),
             ("virtual folder", "carol", lambda t: t.pub),
             ("nested home", "dave", lambda t: t.nested),
             ("anonymous home", "anonymous", lambda t: t.pub)]
    # (target, the link's text for a root at place)
    TARGETS = [("/", lambda t, place: "/"),
               ("root-only folder", lambda t, place: t.rootonly),
               ("another member's home", lambda t, place: t.bob),
               ("another member's home, relative",
                lambda t, place: os.path.relpath(t.bob, os.path.dirname(place)))]

    def fixture(self, t):
        from ostrelfixture import OstrelFixture
        return OstrelFixture(settings={"autoban": 0, "allowanonymous": 1,
                                       "anonymoushome": t.pub, "anonymous_allowdownload": 1},
                             members=members(t)).start()

    def test_a_root_replaced_by_a_users_link_refuses_the_login(self):
        for where, user, root in self.WHERE:
            for target, link in self.TARGETS:
                with self.subTest(where=where, target=target):
                    t = Tree()
                    try:
                        place = root(t)
                        dest = link(t, place)
                        # Alice moves the root away and puts her link in its place.
                        as_user(ALICE, lambda: (os.rename(place, place + ".old"),
                                                os.symlink(dest, place)))
                        self.assertEqual(os.lstat(place).st_uid, ALICE)
                        with self.fixture(t) as f:
                            ftp = f.connect()
                            try:
                                if where == "virtual folder":
                                    # The member logs in; only that folder is left out.
                                    ftp.login(user, "pw")
                                    with self.assertRaises(ftplib.error_perm):
                                        retr(ftp, "/pub/own.txt")
                                else:
                                    with self.assertRaises(ftplib.error_perm):
                                        ftp.login(user, "pw")
                            finally:
                                ftp.close()
                            shown = f.log_lines(wait_for="leads through a link")
                            line = [x for x in shown.splitlines() if "leads through a link" in x]
                            self.assertTrue(line, shown)
                            self.assertIn(user, line[0])
                            self.assertIn(place, line[0])
                    finally:
                        t.remove()

    def test_links_of_root_and_a_users_own_links_keep_working(self):
        t = Tree()
        try:
            # Root's link in root's folder to a folder of root's, and one at the top to
            # alice's home; alice's own relative link to her own home. (A link of root's in
            # alice's folder is refused: alice may have moved it there.)
            admin = os.path.join(t.base, "shared")
            os.symlink(t.served, admin)
            top = os.path.join(t.base, "alice-home")
            os.symlink(t.ftp, top)
            mine = os.path.join(t.alice, "mine")
            as_user(ALICE, lambda: os.symlink("ftp", mine))
            from ostrelfixture import OstrelFixture, member
            with OstrelFixture(settings={"autoban": 0}, members=[
                    member("erin", "pw", admin), member("fred", "pw", top),
                    member("gina", "pw", mine, virtualdir="srv=%s;" % admin)]) as f:
                for user, names in (("erin", ["own.txt"]), ("fred", ["own.txt"]),
                                    ("gina", ["own.txt", "/srv/own.txt"])):
                    with self.subTest(user=user):
                        ftp = f.login(user, "pw")
                        try:
                            for name in names:
                                self.assertEqual(retr(ftp, name), OWN)
                        finally:
                            ftp.quit()
        finally:
            t.remove()


@requires(lambda: os.environ.get("OSTREL_FIXTURE"), "ostrel-fixture not built")
@as_root  # the links are another real uid's
class ListingsThroughLinks(unittest.TestCase):
    """Alice's links in her home to a root-only file and folder outside, to a file outside that
    does not exist, and to her own file: the listings show the outside ones as the links they
    are, alike whether the target exists, and resolve the inside one."""

    def facts(self, text, name):
        """The facts of name in MLSD-style lines, without the link's own times."""
        for line in text.splitlines():
            facts, _, entry = line.strip().partition(" ")
            if entry == name:
                return ";".join(x for x in facts.split(";") if x and not x.startswith(("modify=", "create=")))
        raise AssertionError("%s not in %r" % (name, text))

    def test_listings_do_not_look_through_links_out_of_the_root(self):
        from ostrelfixture import OstrelFixture, member
        t = Tree()
        try:
            put(os.path.join(t.rootonly, "secret.txt"), b"s" * 12345)
            links = {"secret-leak": os.path.join(t.rootonly, "secret.txt"),
                     # (of the same length: a link's own size is that of its text)
                     "secret-ghost": os.path.join(t.rootonly, "absent.txt"),
                     "dir-leak": t.rootonly, "dir-ghost": os.path.join(t.base, "rootgone"),
                     "inside": "own.txt"}
            as_user(ALICE, lambda: [os.symlink(v, os.path.join(t.ftp, k))
                                    for k, v in links.items()])
            with OstrelFixture(settings={"autoban": 0}, members=members(t)) as f:
                ftp = f.login("alice", "pw")
                try:
                    lines = []
                    ftp.retrlines("MLSD", lines.append)
                    mlsd = "\n".join(lines)
                    cmlsd = ftp.sendcmd("SITE CMLSD")
                    for text in (mlsd, cmlsd):
                        self.assertNotIn("12345", text)
                        self.assertEqual(self.facts(text, "secret-leak"),
                                         self.facts(text, "secret-ghost"))
                        self.assertEqual(self.facts(text, "dir-leak"),
                                         self.facts(text, "dir-ghost"))
                        self.assertIn("size=%d" % len(OWN), self.facts(text, "inside"))
                    lines = []
                    ftp.retrlines("LIST", lines.append)
                    rows = {x.split()[-1]: x.split()[:5] for x in lines}
                    self.assertNotIn("12345", "\n".join(lines))
                    self.assertEqual(rows["secret-leak"], rows["secret-ghost"])
                    self.assertEqual(rows["dir-leak"], rows["dir-ghost"])
                    self.assertEqual(rows["inside"][4], str(len(OWN)))
                    # One name, or the first match of a pattern: a probe answers alike.
                    answers = {}
                    for probe in ("secret-leak", "secret-ghost", "secret*", "dir-leak",
                                  "dir-ghost"):
                        try:
                            answers[probe] = ftp.sendcmd("MLST " + probe)[:3]
                        except ftplib.error_perm as e:
                            answers[probe] = str(e)[:3]
                    self.assertEqual(answers["secret-leak"], answers["secret-ghost"], answers)
                    self.assertEqual(answers["dir-leak"], answers["dir-ghost"], answers)
                    self.assertTrue(all(a.startswith("5") for a in answers.values()), answers)
                    self.assertIn("size=%d" % len(OWN), ftp.sendcmd("MLST inside"))
                finally:
                    ftp.quit()
        finally:
            t.remove()


@requires(lambda: os.environ.get("OSTREL_FIXTURE"), "ostrel-fixture not built")
class PinnedDescriptors(unittest.TestCase):
    """Anonymous sessions that each reach many virtual folders: every folder keeps answering, and
    the server holds about one descriptor per folder, not one per folder and session."""

    FOLDERS = 70
    SESSIONS = 20

    def test_many_sessions_and_virtual_folders(self):
        from ostrelfixture import OstrelFixture
        base = tempfile.mkdtemp(prefix="rootpins-")
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        try:
            home = folder(os.path.join(base, "anon"))
            aliases = []
            for i in range(self.FOLDERS):
                d = folder(os.path.join(base, "v%02d" % i))
                put(os.path.join(d, "f.txt"), b"x" * (i + 1))
                aliases.append("v%02d=%s;" % (i, d))
            # The server starts with the usual soft limit below its hard one.
            low = min(soft, 1024) if hard == resource.RLIM_INFINITY else min(soft, 1024, hard)
            resource.setrlimit(resource.RLIMIT_NOFILE, (low, hard))
            f = OstrelFixture(settings={"autoban": 0, "allowanonymous": 1, "anonymoushome": home,
                                        "anonymous_allowdownload": 1,
                                        "anonymous_virtual": "".join(aliases)})
            f.start()
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
            with f:
                limits = open("/proc/%d/limits" % f.proc.pid).read()
                row = [x for x in limits.splitlines() if x.startswith("Max open files")][0]
                self.assertEqual(row.split()[3], row.split()[4], row)
                sessions = []
                try:
                    for _ in range(self.SESSIONS):
                        ftp = f.login("anonymous", "guest")
                        sessions.append(ftp)
                        for i in range(self.FOLDERS):
                            self.assertEqual(ftp.sendcmd("SIZE /v%02d/f.txt" % i),
                                             "213 %d" % (i + 1))
                    held = len(os.listdir("/proc/%d/fd" % f.proc.pid))
                    self.assertLess(held, self.FOLDERS + 4 * self.SESSIONS + 64)
                finally:
                    for ftp in sessions:
                        ftp.quit()
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
