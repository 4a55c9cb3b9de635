"""A virtual folder named by itself, through ostrel-fixture with ftplib: "/music" is the folder as
much as "/music/" is, for the listings, SIZE, MDTM and CWD, absolute or relative, from the home,
from another folder and from inside the folder, for members and anonymous sessions; a member
without the virtual download right learns nothing through the bare name either; nor does the
bare name let the folder itself be removed, renamed or written over."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from ostrelfixture import OstrelFixture, member  # noqa: E402
from test_access_rules import run  # noqa: E402
from test_policy import Tree  # noqa: E402

# Where the session stands, and the names it gives the virtual folder "music" from there.
FORMS = [
    ("/", ["/music", "/music/", "music", "music/"]),
    ("/other/", ["/music", "/music/", "../music", "../music/"]),
    ("/music/", ["/music", "/music/", "../music", "."]),
]

# Each command with the start of its reply and a text the reply must hold.
SHOWN = [
    ("NLST", "226", "song.mp3"),
    ("LIST", "226", "song.mp3"),
    ("MLSD", "226", "song.mp3"),
    ("SITE CMLSD", "250", "song.mp3"),
    ("SITE INDEX", "200", "song.mp3"),
    ("SIZE", "213", ""),
    ("MDTM", "213", ""),
    ("MLST", "250", "type=cdir"),
]

# A member whose virtual rights lack download: refused by either name, as by "/music/".
HIDDEN = [
    ("NLST", "451"), ("LIST", "451"), ("MLSD", "451"), ("SITE CMLSD", "451"),
    ("SIZE", "501 Permission Denied"), ("MDTM", "501 Permission Denied"),
    ("MLST", "501 Permission"), ("CWD", "501"),
]


class VirtualFolderNames(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        t = cls.tree = Tree()
        t.emptyv = t.mk("emptyv")
        virtual = "music=%s;ev=%s;" % (t.media, t.emptyv)
        bob = t.home("bob")
        os.makedirs(os.path.join(bob, "other"))
        everything = ("download", "upload", "rename", "changedirectory", "makedirectory",
                      "deletefile", "deletedirectory")
        cls.fx = OstrelFixture(settings={
            "allowanonymous": 1, "anonymoushome": t.home("anon"),
            "anonymous_virtual": "pub=%s;" % t.media}, members=[
            member("bob", "pw", bob, virtualdir=virtual),
            member("vblind", "pw", t.home("vblind"), rights=everything, vrights=["upload"],
                   virtualdir=virtual),
        ]).start()

    @classmethod
    def tearDownClass(cls):
        cls.fx.__exit__(None, None, None)
        cls.tree.remove()

    def check(self, ftp, cmd, start, holds=""):
        reply = run(ftp, self.tree, cmd)
        self.assertTrue(reply.startswith(start), "%s: %r" % (cmd, reply))
        self.assertIn(holds, reply, cmd)
        self.assertNotIn("not found", reply, cmd)
        self.assertNotIn(self.tree.root, reply, cmd)

    def test_each_name_is_the_folder(self):
        ftp = self.fx.login("bob", "pw")
        try:
            for where, names in FORMS:
                for name in names:
                    for verb, start, holds in SHOWN:
                        with self.subTest(where=where, cmd=verb + " " + name):
                            ftp.cwd(where)
                            self.check(ftp, verb + " " + name, start, holds)
                    # The engine takes no ".." in CWD, whatever it names.
                    if ".." not in name:
                        with self.subTest(where=where, cmd="CWD " + name):
                            ftp.cwd(where)
                            self.check(ftp, "CWD " + name, "250", '"/music"')
                            self.assertEqual(ftp.pwd(), "/music")
                            self.check(ftp, "CDUP", "250", '"/"')
        finally:
            ftp.close()

    def test_anonymous_folder_by_its_bare_name(self):
        ftp = self.fx.login("anonymous", "guest@")
        try:
            for cmd in ("NLST /pub", "LIST ../pub", "MLSD /pub", "SIZE /pub"):
                with self.subTest(cmd=cmd):
                    ftp.cwd("/sub/")
                    self.check(ftp, cmd, "213" if cmd.startswith("SIZE") else "226",
                               "" if cmd.startswith("SIZE") else "song.mp3")
        finally:
            ftp.close()

    def test_an_alias_in_other_case_is_no_folder(self):
        ftp = self.fx.login("bob", "pw")
        try:
            for cmd in ("NLST /Music", "LIST /MUSIC"):
                self.assertIn("not found", run(ftp, self.tree, cmd), cmd)
            for cmd in ("SIZE /Music", "CWD /Music"):
                self.assertFalse(run(ftp, self.tree, cmd)[:3] in ("213", "250"), cmd)
        finally:
            ftp.close()

    def test_bare_name_keeps_the_virtual_rights(self):
        ftp = self.fx.login("vblind", "pw")
        try:
            for name in ("/music", "music", "/music/"):
                for verb, start in HIDDEN:
                    with self.subTest(cmd=verb + " " + name):
                        reply = run(ftp, self.tree, verb + " " + name)
                        self.assertTrue(reply.startswith(start), "%s %s: %r" % (verb, name, reply))
                        self.assertNotIn("song.mp3", reply)
        finally:
            ftp.close()

    def test_the_folder_itself_stays(self):
        ftp = self.fx.login("bob", "pw")
        try:
            for steps in (["RMD /ev"], ["RMD ev"], ["CWD /ev", "RMD /ev"], ["DELE /ev"],
                          ["RNFR /ev", "RNTO /gone"], ["RNFR music", "RNTO gone"],
                          ["RNFR /sub/inner.txt", "RNTO /ev"], ["STOR /ev"], ["APPE ev"],
                          ["MKD /ev"]):
                with self.subTest(steps=steps):
                    ftp.cwd("/")
                    replies = [run(ftp, self.tree, cmd) for cmd in steps]
                    self.assertFalse(replies[-1][:3] in ("226", "250", "257"), replies)
                    self.assertTrue(os.path.isdir(self.tree.emptyv), steps)
                    self.assertEqual(os.listdir(self.tree.emptyv), [], steps)
                    self.assertTrue(os.path.isfile(os.path.join(self.tree.media, "song.mp3")))
                    for gone in (("gone",), ("bob", "gone")):
                        self.assertFalse(os.path.exists(os.path.join(self.tree.root, *gone)))
        finally:
            ftp.close()


if __name__ == "__main__":
    unittest.main()
