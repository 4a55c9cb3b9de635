"""Ostrel's access policy through ostrel-fixture with real clients (ftplib, curl, lftp)."""
import ftplib
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import e2etools  # noqa: E402
from ostrelfixture import OstrelFixture, WebSession, member, read_ini, RIGHTS  # noqa: E402

CLIENT_TIMEOUT = 60


def get(ftp, path):
    b = io.BytesIO()
    ftp.retrbinary("RETR " + path, b.write)
    return b.getvalue()


def put(ftp, path, data):
    ftp.storbinary("STOR " + path, io.BytesIO(data))


def refused(fn, *args):
    try:
        fn(*args)
    except ftplib.error_perm as e:
        return str(e)
    return None


class Tree:
    """A folder tree for the tests: homes, a virtual folder, something outside every root."""

    def __init__(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="ostrel-tree-"))
        self.outside = self.mk("outside")
        self.write("outside/secret.txt", b"secret")
        self.media = self.mk("media")
        self.write("media/song.mp3", b"song")
        os.symlink(self.outside, os.path.join(self.media, "escape"))

    def mk(self, rel):
        p = os.path.join(self.root, rel)
        os.makedirs(p, exist_ok=True)
        return p

    def write(self, rel, data):
        with open(os.path.join(self.root, rel), "wb") as f:
            f.write(data)

    def home(self, name):
        h = self.mk(name)
        self.mk(name + "/sub")
        self.write(name + "/file.txt", b"hello")
        self.write(name + "/sub/inner.txt", b"inner")
        os.symlink(self.outside, os.path.join(h, "link-out"))
        os.symlink(os.path.join(self.outside, "secret.txt"), os.path.join(h, "secret-link"))
        return h

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class RightsTable(unittest.TestCase):
    """Each right flag allows its operation, and its absence refuses it (and only it)."""

    OPS = {
        "download": lambda ftp: get(ftp, "file.txt"),
        "upload": lambda ftp: put(ftp, "up.bin", b"x" * 10),
        "rename": lambda ftp: ftp.rename("file.txt", "renamed.txt"),
        "changedirectory": lambda ftp: ftp.cwd("sub"),
        "makedirectory": lambda ftp: ftp.mkd("newdir"),
        "deletefile": lambda ftp: ftp.delete("file.txt"),
        "deletedirectory": lambda ftp: ftp.rmd("sub/emptydir"),
    }

    def test_each_right(self):
        tree = Tree()
        try:
            members = []
            for right in self.OPS:
                for allowed in (True, False):
                    name = ("with-" if allowed else "without-") + right
                    h = tree.home(name)
                    os.makedirs(os.path.join(h, "sub", "emptydir"))
                    rights = RIGHTS if allowed else [r for r in RIGHTS if r != right]
                    members.append(member(name, "pw", h, rights=rights))
            with OstrelFixture(members=members) as f:
                for right, op in self.OPS.items():
                    for allowed in (True, False):
                        name = ("with-" if allowed else "without-") + right
                        with self.subTest(right=right, allowed=allowed):
                            ftp = f.login(name, "pw")
                            err = refused(op, ftp)
                            if allowed:
                                self.assertIsNone(err)
                            else:
                                self.assertIsNotNone(err)
                            ftp.quit()
                # Nothing refused left a trace on disk.
                h = os.path.join(tree.root, "without-upload")
                self.assertFalse(os.path.exists(os.path.join(h, "up.bin")))
                self.assertTrue(os.path.exists(os.path.join(tree.root, "without-deletefile",
                                                            "file.txt")))
        finally:
            tree.remove()

    def test_information_commands_take_the_rights_they_reveal(self):
        tree = Tree()
        try:
            h = tree.home("blind")
            members = [member("blind", "pw", h, rights=["upload"]),
                       member("reader", "pw", tree.home("reader"), rights=["download"])]
            with OstrelFixture(members=members) as f:
                ftp = f.login("blind", "pw")
                for cmd in ("SIZE file.txt", "MDTM file.txt", "XMD5 file.txt", "XCRC file.txt",
                            "RNFR file.txt"):
                    with self.subTest(cmd=cmd):
                        self.assertRaises(ftplib.Error, ftp.sendcmd, cmd)
                ftp.quit()
                ftp = f.login("reader", "pw")
                self.assertEqual(ftp.size("file.txt"), 5)
                self.assertTrue(ftp.sendcmd("XMD5 file.txt").startswith("250 "))
                self.assertTrue(ftp.sendcmd("MDTM file.txt").startswith("213 "))
                ftp.quit()
        finally:
            tree.remove()

    def test_ranged_checksum_not_answered_from_cache(self):
        tree = Tree()
        try:
            h = tree.home("bob")
            with open(os.path.join(h, "data.bin"), "wb") as fh:
                fh.write(b"abcdefghij" * 100)
            with OstrelFixture(members=[member("bob", "pw", h)]) as f:
                ftp = f.login("bob", "pw")
                whole = ftp.sendcmd("XMD5 data.bin")
                self.assertEqual(ftp.sendcmd("XMD5 data.bin"), whole)
                f.log_lines(wait_for="MD5 from cache")
                ranged = ftp.sendcmd("XMD5 data.bin 0 10")
                self.assertEqual(ranged.split()[-1].lower(),
                                 hashlib.md5(b"abcdefghij").hexdigest())
                ftp.quit()
        finally:
            tree.remove()

    def test_cached_sums_follow_the_file(self):
        # A ranged sum on the worker, with another checksum command arriving meanwhile, is never
        # kept as the whole file's; an upload over a file drops its kept sum, also when the new
        # content has the same size within the time stamp's two seconds; an earlier ranged sum
        # does not stop a changed file's entry from being dropped.
        tree = Tree()
        try:
            h = tree.home("bob")
            big = os.path.join(h, "big.bin")
            with open(big, "wb") as fh:
                fh.write(os.urandom(1 << 20))
                fh.truncate(8 << 20)
            with open(big, "rb") as fh:
                whole = hashlib.md5(fh.read()).hexdigest()
            a, b = b"A" * 1000, b"B" * 1000
            with OstrelFixture(members=[member("bob", "pw", h)]) as f:
                ftp = f.login("bob", "pw")
                ftp.sock.sendall(b"XMD5 big.bin 10 4194304\r\nXCRC big.bin\r\n")
                replies = []
                for _ in range(2):  # the second is refused while the first sum runs
                    try:
                        replies.append(ftp.getresp())
                    except ftplib.Error as e:
                        replies.append(str(e))
                ranged = [r for r in replies if len(r.split()[-1]) == 32]
                self.assertEqual(len(ranged), 1, replies)
                self.assertEqual(ftp.sendcmd("XMD5 big.bin").split()[-1].lower(), whole)
                self.assertNotEqual(ranged[0].split()[-1].lower(), whole)

                put(ftp, "f.bin", a)
                self.assertEqual(ftp.sendcmd("XMD5 f.bin").split()[-1].lower(),
                                 hashlib.md5(a).hexdigest())
                put(ftp, "f.bin", b)
                self.assertEqual(ftp.sendcmd("XMD5 f.bin").split()[-1].lower(),
                                 hashlib.md5(b).hexdigest())

                ftp.sendcmd("MFMT 20200101000000 f.bin")
                ftp.sendcmd("XMD5 f.bin")
                ftp.sendcmd("XMD5 f.bin 0 10")
                with open(os.path.join(h, "f.bin"), "wb") as fh:
                    fh.write(a)
                ftp.sendcmd("MFMT 20200101000000 f.bin")
                self.assertEqual(ftp.sendcmd("XMD5 f.bin").split()[-1].lower(),
                                 hashlib.md5(a).hexdigest())
                ftp.quit()
        finally:
            tree.remove()

    def test_checksum_of_a_name_with_pattern_characters_follows_the_file(self):
        # "x .bin" sorts before "x*.bin": read as a pattern, the name would stand for the decoy,
        # whose size and time never change.
        tree = Tree()
        try:
            h = tree.home("bob")
            tree.write("bob/x .bin", b"decoy")
            target = os.path.join(h, "x*.bin")
            with OstrelFixture(members=[member("bob", "pw", h)]) as f:
                ftp = f.login("bob", "pw")
                for n, content in enumerate((b"first content", b"second content, longer")):
                    with open(target, "wb") as fh:
                        fh.write(content)
                    os.utime(target, (time.time() + 100 * n, time.time() + 100 * n))
                    for _ in range(2):
                        self.assertEqual(ftp.sendcmd("XMD5 x*.bin").split()[-1].lower(),
                                         hashlib.md5(content).hexdigest())
                ftp.quit()
        finally:
            tree.remove()


class Traversal(unittest.TestCase):
    """No client path leaves the home folder and the virtual folders."""

    @classmethod
    def setUpClass(cls):
        cls.tree = Tree()
        h = cls.tree.home("bob")
        cls.fx = OstrelFixture(members=[
            member("bob", "pw", h, virtualdir="music=%s;" % cls.tree.media)]).start()

    @classmethod
    def tearDownClass(cls):
        cls.fx.__exit__(None, None, None)
        cls.tree.remove()

    def test_paths_outside_refused(self):
        ftp = self.fx.login("bob", "pw")
        out = self.tree.outside
        paths = ["../outside/secret.txt", "../../../../../../etc/passwd", "/../outside/secret.txt",
                 "..\\outside\\secret.txt", "\\..\\outside\\secret.txt", "link-out/secret.txt",
                 "secret-link", "/music/../../outside/secret.txt", "/music/escape/secret.txt",
                 "music/../../outside/secret.txt", out + "/secret.txt", "sub/../../outside/secret.txt"]
        for p in paths:
            with self.subTest(path=p):
                self.assertIsNotNone(refused(get, ftp, p))
                self.assertRaises(ftplib.Error, ftp.sendcmd, "SIZE " + p)
                self.assertRaises(ftplib.Error, ftp.sendcmd, "XMD5 " + p)
                self.assertRaises(ftplib.Error, ftp.sendcmd, "DELE " + p)
                self.assertTrue(os.path.exists(os.path.join(out, "secret.txt")))
        for d in ["..", "/..", "link-out", "/music/escape", "music/..//..", out, "\\..\\.."]:
            with self.subTest(cwd=d):
                ftp.cwd("/")
                try:
                    ftp.cwd(d)
                except ftplib.error_perm:
                    pass
                self.assertNotIn("secret.txt", ftp.nlst())
        ftp.cwd("/")
        for d in ["link-out", "/music/escape", "../outside"]:
            with self.subTest(list=d):
                lines = []
                try:
                    ftp.retrlines("LIST " + d, lines.append)
                except ftplib.Error:
                    pass
                self.assertFalse(any("secret.txt" in x for x in lines), lines)
        # Uploads through an escape are refused and create nothing outside.
        for p in ["../outside/new.txt", "/music/escape/new.txt", "link-out/new.txt"]:
            with self.subTest(upload=p):
                self.assertIsNotNone(refused(put, ftp, p, b"x"))
        self.assertEqual(sorted(os.listdir(out)), ["secret.txt"])
        ftp.quit()

    def test_virtual_folder_reachable(self):
        ftp = self.fx.login("bob", "pw")
        lines = []
        ftp.retrlines("LIST", lines.append)
        self.assertTrue(any(x.endswith(" music") and "virtual" in x for x in lines), lines)
        self.assertEqual(get(ftp, "/music/song.mp3"), b"song")
        ftp.cwd("music")
        self.assertEqual(ftp.pwd(), "/music")
        self.assertIn("song.mp3", ftp.nlst())
        self.assertTrue(ftp.sendcmd("XMD5 song.mp3").startswith("250 "))
        ftp.cwd("..")
        self.assertEqual(get(ftp, "file.txt"), b"hello")
        ftp.quit()


class Logins(unittest.TestCase):

    def test_member_host_and_anonymous(self):
        tree = Tree()
        try:
            anon = tree.home("anon")
            with OstrelFixture(settings={"allowanonymous": 1, "anonymoushome": anon},
                               members=[member("bob", "pw", tree.home("bob"))]) as f:
                ftp = f.login("myhost|bob", "pw")
                self.assertEqual(get(ftp, "file.txt"), b"hello")
                ftp.quit()
                # A wrong password of a member gives an anonymous session with anonymous rights.
                ftp = f.login("bob", "wrong")
                self.assertEqual(get(ftp, "file.txt"), b"hello")
                self.assertIsNotNone(refused(put, ftp, "x.bin", b"x"))
                ftp.quit()
                log = f.log_lines(wait_for="Anonymous as bob")
                self.assertIn("myhost> ", log)
                self.assertIn("Authenticated as bob", log)
                self.assertNotIn("wrong", log)
                comm = f.comm_lines(wait_for="Recv: PASS")
                self.assertNotIn("wrong", comm)
                self.assertNotIn(" pw", comm)
        finally:
            tree.remove()

    def test_anonymous_refused_without_home(self):
        with OstrelFixture(settings={"allowanonymous": 1, "anonymoushome": ""}) as f:
            ftp = f.connect()
            with self.assertRaises(ftplib.error_perm):
                ftp.login("anonymous", "x@y")
            ftp.close()


class Autoban(unittest.TestCase):

    def test_failed_logins_ban_the_address(self):
        tree = Tree()
        try:
            with OstrelFixture(settings={"autoban": 1, "autoban_logins": 2, "allowanonymous": 1,
                                         "anonymoushome": tree.home("anon")},
                               members=[member("bob", "pw", tree.home("bob"))]) as f:
                replies = []
                for _ in range(3):
                    ftp = f.connect()
                    try:
                        ftp.login("bob", "wrong")  # falls back to anonymous, still counted
                        replies.append("230")
                    except ftplib.error_perm as e:
                        replies.append(str(e))
                    ftp.close()
                self.assertEqual(replies[:2], ["230", "230"])
                self.assertIn("Banned", replies[2])
                ftp = ftplib.FTP()
                with self.assertRaises(ftplib.Error) as cm:
                    ftp.connect("127.0.0.1", f.port, timeout=CLIENT_TIMEOUT)
                self.assertIn("421 Connection not allowed", str(cm.exception))
                ftp.close()
                f.stop()
                banned = read_ini(os.path.join(f.data, "FtpSettings.LST"))["ftpsettings"]
                self.assertEqual(banned["bannedlist"], "127.0.0.1=autoban (login);")
        finally:
            tree.remove()


class UploadLimits(unittest.TestCase):

    def test_quota_and_extension_filters(self):
        tree = Tree()
        try:
            h = tree.home("bob")
            members = [member("bob", "pw", h, foldersize=100, filecontrol=".exe;")]
            with OstrelFixture(settings={"allowanonymous": 1, "anonymoushome": tree.home("anon"),
                                         "anonymous_allowupload": 1, "preventuploads": ".sh;"},
                               members=members) as f:
                ftp = f.login("bob", "pw")
                self.assertIsNotNone(refused(put, ftp, "SETUP.EXE", b"x"))
                put(ftp, "fill.bin", b"x" * 200)  # the quota is tested before an upload
                err = refused(put, ftp, "more.bin", b"y" * 10)
                self.assertIn("Insufficient disk space", err)
                self.assertFalse(os.path.exists(os.path.join(h, "more.bin")))
                self.assertFalse(os.path.exists(os.path.join(h, "SETUP.EXE")))
                self.assertIn("501 Insufficient disk space", refused(ftp.sendcmd, "ALLO 10"))
                ftp.quit()
                ftp = f.login("anonymous", "a@b")
                self.assertIsNotNone(refused(put, ftp, "run.SH", b"x"))
                put(ftp, "ok.txt", b"x")
                ftp.quit()
        finally:
            tree.remove()


class SiteCommands(unittest.TestCase):

    def test_msg_exec_pswd(self):
        tree = Tree()
        try:
            h = tree.home("bob")
            members = [member("bob", "pw", h, allowsiteexec=1),
                       member("eve", "pw", tree.home("eve"))]
            with OstrelFixture(members=members) as f:
                ftp = f.login("eve", "pw")
                self.assertEqual(ftp.sendcmd("SITE MSG hello"), "200 Noted OK")
                self.assertIn("Not allowed to run program",
                              refused(ftp.sendcmd, "SITE EXEC touch eve-ran"))
                ftp.quit()
                ftp = f.login("bob", "pw")
                # No shell: ";" is an argument of touch, not a second command.
                self.assertTrue(ftp.sendcmd("SITE EXEC touch ran ; touch two")
                                .startswith("200 "))
                # touch makes its files one after the other: wait for the last one.
                deadline = time.time() + 30
                while not os.path.exists(os.path.join(h, "two")) and time.time() < deadline:
                    time.sleep(0.1)
                self.assertTrue(os.path.exists(os.path.join(h, "ran")))
                self.assertTrue(os.path.exists(os.path.join(h, ";")))
                self.assertIn("Failed to run program",
                              refused(ftp.sendcmd, "SITE EXEC /no/such/program"))
                self.assertIn("Failed", refused(ftp.sendcmd, "SITE PSWD pw new.pw"))
                self.assertEqual(ftp.sendcmd("SITE PSWD pw newpw"), "200 Password changed")
                # The session keeps its member rights.
                put(ftp, "after.bin", b"x")
                ftp.quit()
                self.assertEqual(get(f.login("bob", "newpw"), "after.bin"), b"x")
                with self.assertRaises(ftplib.error_perm):
                    f.login("bob", "pw")
                f.stop()
                members = read_ini(os.path.join(f.data, "FtpMembers.LST"))
                self.assertTrue(members["ftpmember0"]["pass"].startswith("$pbkdf2-sha256$"))
                for name in (f.log, f.comm_log):
                    self.assertNotIn("newpw", open(name, encoding="utf-8").read())
        finally:
            tree.remove()


class WebAdmin(WebSession):
    """The web administration of a running fixture, driven as a browser does: a login form,
    then forms posted with the session's token."""

    def __init__(self, fixture, password):
        port = fixture.web_port()
        if port is None:
            e2etools.require(False, "ostrel-fixture was built without the web administration")
        super().__init__(port)
        self.request("GET")
        page = self.post({"username": "admin", "password": password})
        assert "Server Statistics:" in page, page

    def post(self, fields):
        return self.request("POST", dict(fields, token=self.token))

    def modify(self, name, home, rights, password=""):
        fields = {"modifymember": name, "home": home, "pass": password}
        fields.update({box: "on" for box in rights})
        page = self.post(fields)
        assert "modified succesfully" in page, page

    def delete(self, name):
        page = self.post({"deletemember": name})
        assert "deleted." in page, page


class MembersChangedDuringASession(unittest.TestCase):
    """The owner changes a member on the web page while the member's FTP session runs: the
    session follows at its next command."""

    def test_rights_password_and_deletion_reach_a_running_session(self):
        tree = Tree()
        web_password = "web-Pw-77"
        try:
            h = tree.home("bob")
            settings = {"webinterfaceenabled": 1, "webinterfaceport": 0,
                        "webinterfaceusers": "admin=%s;" % web_password}
            with OstrelFixture(settings=settings, members=[member("bob", "pw", h)]) as f:
                web = WebAdmin(f, web_password)
                ftp = f.login("bob", "pw")
                self.assertEqual(get(ftp, "file.txt"), b"hello")
                web.modify("bob", h, ["allowchangedir", "allowupload"])
                self.assertIn("Not allowed to download file", refused(get, ftp, "file.txt"))
                put(ftp, "up.bin", b"x")  # the rights left stay
                web.modify("bob", h, ["allowchangedir", "allowdownload"])
                self.assertEqual(get(ftp, "file.txt"), b"hello")
                self.assertIn("Not allowed to upload", refused(put, ftp, "up2.bin", b"x"))
                # Another password: the running session holds the member no more, a new login
                # with the new password does.
                web.modify("bob", h, ["allowchangedir", "allowdownload"], password="newpw")
                self.assertIn("Not allowed to download file", refused(get, ftp, "file.txt"))
                ftp2 = f.login("bob", "newpw")
                self.assertEqual(get(ftp2, "file.txt"), b"hello")
                web.delete("bob")
                self.assertIn("Not allowed to download file", refused(get, ftp2, "file.txt"))
                self.assertIn("Not allowed to change directory", refused(ftp2.cwd, "sub"))
                ftp.quit()
                ftp2.quit()
                with self.assertRaises(ftplib.error_perm):
                    f.login("bob", "newpw")
                # Both logs are written on a timer: the last refusal's lines are waited for, so
                # every line of the sessions above is in them when they are read.
                logs = (f.log_lines(wait_for="> Failed to authenticate as bob", timeout=30),
                        f.comm_lines(wait_for="> Sent: 530", timeout=30))
                for text in logs:
                    self.assertIn("bob", text)
                    self.assertNotIn("newpw", text)
                    self.assertNotIn(web_password, text)
        finally:
            tree.remove()


def names(ftp):
    return sorted(n for n in ftp.nlst() if n not in (".", ".."))


class DomainAliases(unittest.TestCase):
    """An anonymous login whose host names a domain alias gets the alias's folder as its home,
    and the alias file counts the sessions of clients that named the host."""

    def test_anonymous_home_from_an_alias_and_the_session_count(self):
        tree = Tree()
        try:
            pub = tree.mk("pub")
            tree.write("pub/public.txt", b"public")
            site = tree.mk("site")
            tree.write("site/site.txt", b"site")
            settings = {"allowanonymous": 1, "anonymoushome": pub, "enable_domainaliases": 1,
                        "anonymous_allowdownload": 1, "anonymous_allowchangedir": 1}
            aliases = "site.example;%s;\r\n" % site
            with OstrelFixture(settings=settings,
                               files={"FtpDomainAliases.LST": aliases}) as f:
                for _ in range(2):
                    ftp = f.connect()
                    self.assertTrue(ftp.sendcmd("HOST site.example").startswith("2"))
                    ftp.login("anonymous", "guest@")
                    self.assertEqual(names(ftp), ["site.txt"])
                    self.assertEqual(get(ftp, "site.txt"), b"site")
                    ftp.quit()
                # The host in front of the name leads to the alias as well.
                ftp = f.login("site.example|anonymous", "guest@")
                self.assertEqual(names(ftp), ["site.txt"])
                ftp.quit()
                # Another host, and no host: the anonymous home.
                ftp = f.connect()
                ftp.sendcmd("HOST other.example")
                ftp.login("anonymous", "guest@")
                self.assertEqual(names(ftp), ["public.txt"])
                ftp.quit()
                self.assertEqual(names(f.login("anonymous", "guest@")), ["public.txt"])
                f.log_lines(wait_for="> Anonymous as anonymous (%s/)" % site, timeout=30)
                f.stop()
                with open(os.path.join(f.data, "FtpDomainAliases.LST"), encoding="utf-8") as fh:
                    fields = fh.read().splitlines()[0].split(";")
                # host; root; reset time; connections; sessions; bytes read; bytes written;
                self.assertEqual(fields[:2], ["site.example", site])
                self.assertEqual(fields[4], "2", fields)
        finally:
            tree.remove()


class ClientsAndStatistics(unittest.TestCase):

    def test_curl_lftp_and_statistics_at_sigterm(self):
        tree = Tree()
        try:
            h = tree.home("bob")
            with open(os.path.join(h, "big.bin"), "wb") as fh:
                fh.write(os.urandom(300000))
            with OstrelFixture(members=[member("bob", "pw", h)]) as f:
                out = subprocess.run(["curl", "-s", "-S", "--max-time", "60", "-o", "-",
                                      f.url("bob", "pw", "big.bin")],
                                     capture_output=True, timeout=120)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(len(out.stdout), 300000)
                out = subprocess.run(["curl", "-s", "-S", "--max-time", "60",
                                      f.url("bob", "pw", "..%2F..%2Foutside%2Fsecret.txt")],
                                     capture_output=True, timeout=120)
                self.assertNotEqual(out.returncode, 0)
                self.assertNotIn(b"secret", out.stdout)
                lf = subprocess.run(
                    ["lftp", "-c", "set net:max-retries 1; set net:timeout 30; "
                     "open -u bob,pw ftp://127.0.0.1:%d; ls; put -O / %s -o lftp.txt"
                     % (f.port, os.path.join(h, "file.txt"))],
                    capture_output=True, text=True, timeout=120)
                self.assertEqual(lf.returncode, 0, lf.stderr)
                self.assertIn("big.bin", lf.stdout)
                self.assertTrue(os.path.exists(os.path.join(h, "lftp.txt")))
                f.stop()
                stat = dict(line.split("=", 1) for line in
                            open(os.path.join(f.data, "Ostrel.STAT")).read().splitlines() if line)
                self.assertGreaterEqual(int(stat["bytesread"]), 300000)
                self.assertGreaterEqual(int(stat["byteswritten"]), 5)
                self.assertGreaterEqual(int(stat["connections"]), 3)
                self.assertGreaterEqual(int(stat["sessions"]), 3)
        finally:
            tree.remove()


class TransferList(unittest.TestCase):

    def test_running_download_is_listed(self):
        tree = Tree()
        try:
            h = tree.home("slow")
            with open(os.path.join(h, "big.bin"), "wb") as fh:
                fh.write(b"z" * 60000)
            with OstrelFixture(members=[member("slow", "pw", h, download=20000)]) as f:
                ftp = f.login("slow", "pw")
                ftp.voidcmd("TYPE I")
                conn = ftp.transfercmd("RETR big.bin")
                seen = []
                received = 0
                deadline = time.time() + 60
                while time.time() < deadline:
                    chunk = conn.recv(8192)
                    if not chunk:
                        break
                    received += len(chunk)
                    seen += [x for x in f.transfer_lines() if "big.bin" in x]
                conn.close()
                ftp.voidresp()
                self.assertEqual(received, 60000)
                self.assertTrue(seen, "no transfer line while the download ran")
                self.assertTrue(seen[0].startswith("slow (127.0.0.1:"), seen[0])
                # After the transfer the list is empty again (the file follows on a timer).
                left = e2etools.wait_for(
                    lambda: not [x for x in f.transfer_lines() if "big.bin" in x], 30)
                self.assertTrue(left, f.transfer_lines())
                ftp.quit()
        finally:
            tree.remove()


if __name__ == "__main__":
    unittest.main()
