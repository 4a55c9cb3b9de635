"""File and directory commands of the engine through ftplib and lftp.

Every test runs ftp-fixture with its home in a temporary folder that also holds files next to
the home, so that an escape from the home would show up as a change there.
"""
import calendar
import ftplib
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from e2etools import reply, requires, temp_folder, write_file  # noqa: E402
from ftpfixture import Fixture  # noqa: E402

# Local time of the fixture: two hours east of UTC, no daylight saving (a POSIX TZ text needs
# no time-zone database).
os.environ["TZ"] = "XST-2"


def snapshot(top, skip):
    """Names, sizes, times and contents of everything below top except the folder skip."""
    result = {}
    for base, dirs, files in os.walk(top):
        if os.path.abspath(base) == os.path.abspath(skip):
            dirs[:] = []
            continue
        for name in dirs + files:
            p = os.path.join(base, name)
            if os.path.abspath(p) == os.path.abspath(skip):
                continue
            st = os.lstat(p)
            data = None
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, "rb") as f:
                    data = f.read()
            result[os.path.relpath(p, top)] = (st.st_mode, st.st_size, st.st_mtime_ns, data)
    return result


class FileCommandsBase(unittest.TestCase):
    """A temporary top folder with home/ (the account's home) and things around it."""

    def setUp(self):
        self.top = temp_folder(self, "ftpfiles-")
        self.home = os.path.join(self.top, "home")
        os.mkdir(self.home)
        os.mkdir(os.path.join(self.top, "outside"))
        os.mkdir(os.path.join(self.top, "outside", "dir"))
        write_file(os.path.join(self.top, "outside", "secret.txt"), b"secret")
        write_file(os.path.join(self.top, "victim.txt"), b"victim")
        os.symlink(os.path.join(self.top, "outside"), os.path.join(self.home, "out"))
        os.mkdir(os.path.join(self.home, "sub"))

    def h(self, *parts):
        return os.path.join(self.home, *parts)

    def login(self, fx):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", fx.port, timeout=30)
        ftp.login("test", "test")
        self.addCleanup(ftp.close)
        return ftp


class ReplyTest(FileCommandsBase):
    def test_directory_commands(self):
        with Fixture("--hide-path", root=self.home) as fx:
            ftp = self.login(fx)
            cases = [
                ("PWD", '257 "/" is current directory.'),
                ("XPWD", '257 "/" is current directory.'),
                ("MKD d", "257 '/d': directory created."),
                ("XMKD d/e", "257 '/d/e': directory created."),
                ("MKD d", "550 '/d': file or directory already exists."),
                ("MKD new/deeper", "550 '/new/deeper': can't create directory."),
                ("MKD", "501 Syntax error in parameter."),
                ("CWD d", '250 CWD command successful. "/d" is current directory.'),
                ("CWD e", '250 CWD command successful. "/d/e" is current directory.'),
                ("CDUP", '250 CWD command successful. "/d" is current directory.'),
                ("CWD missing", "550 CWD Failed to change directory to /d/missing"),
                ("PWD", '257 "/d" is current directory.'),
                ("CWD ../x", "501 CWD failed. Cannot accept relative path using dot notation"),
                ("CWD", '250 CWD command successful. "/d" is current directory.'),
                ("CWD \\d\\e", '250 CWD command successful. "/d/e" is current directory.'),
                ("CWD /", '250 CWD command successful. "/" is current directory.'),
                ("CDUP", "501 CWD failed. No permission"),
                ("CWD ..", "501 CWD failed. No permission"),
                ("PWD", '257 "/" is current directory.'),
                ("RMD d", "550 '/d': can't remove directory."),
                ("XRMD d/e", "250 '/d/e': directory removed."),
                ("RMD d", "250 '/d': directory removed."),
                ("RMD d", "550 '/d': no such directory."),
                ("RMD", "501 Syntax error in parameter."),
            ]
            for cmd, want in cases:
                self.assertEqual(reply(ftp, cmd), want, cmd)
            self.assertFalse(os.path.exists(self.h("d")))

    def test_file_commands(self):
        write_file(self.h("a.txt"), b"a")
        os.mkdir(self.h("full"))
        write_file(self.h("full", "x.txt"), b"keep")
        with open(self.h("big.bin"), "wb") as f:
            f.truncate(5 * 2**30)  # sparse: the size needs 64 bits
        with Fixture("--hide-path", root=self.home) as fx:
            ftp = self.login(fx)
            cases = [
                ("SIZE a.txt", "213 1"),
                ("SIZE big.bin", "213 5368709120"),
                ("SIZE missing", "550 Command failed: File not found."),
                ("SIZE", "501 Syntax error in parameter."),
                ("DELE full", "550 '/full': no such file or directory."),
                ("RMD a.txt", "550 '/a.txt': no such directory."),
                ("DELE", "501 Syntax error in parameter."),
                ("RNTO b.txt", "550 '/': no such file or directory."),  # no RNFR yet
                ("RNFR missing", "550 '/missing': no such file or directory."),
                ("RNFR", "501 Syntax error in parameter."),
                ("RNFR a.txt", "350 File exists, ready for destination name."),
                ("RNTO full/x.txt", "553 '/full/x.txt': file already exists."),
                ("RNTO full", "553 '/full': file already exists."),
                ("RNTO", "501 Syntax error in parameter."),
                ("RNTO b.txt", "250 File '/a.txt' renamed to '/b.txt'."),
                # The source stays remembered after RNTO; it has gone now.
                ("RNTO c.txt", "550 '/a.txt': no such file or directory."),
                ("RNFR full", "350 File exists, ready for destination name."),
                ("RNTO sub/moved", "250 File '/full' renamed to '/sub/moved'."),
                ("DELE b.txt", "250 File '/b.txt' deleted."),
                ("DELE b.txt", "550 '/b.txt': no such file or directory."),
                ("CWD sub/moved", '250 CWD command successful. "/sub/moved" is current directory.'),
                ("DELE x.txt", "250 File '/sub/moved/x.txt' deleted."),
                ("CDUP", '250 CWD command successful. "/sub" is current directory.'),
                ("RMD moved", "250 '/sub/moved': directory removed."),
                ("ALLO 0", "501 Invalid size parameter."),
                ("ALLO x", "501 Invalid size parameter."),
                ("ALLO 99999999999999999999", "501 Invalid size parameter."),
                ("COMB a b", "500 'COMB': command not understood."),
            ]
            for cmd, want in cases:
                self.assertEqual(reply(ftp, cmd), want, cmd)
            self.assertEqual(sorted(os.listdir(self.home)), ["big.bin", "out", "sub"])
            self.assertEqual(os.listdir(self.h("sub")), [])
            free = reply(ftp, "ALLO 1000")
            self.assertRegex(free, r"^200 ALLO OK, \d+ bytes available\.$")
            self.assertRegex(reply(ftp, "ALLO 18446744073709551615"),
                             r"^501 Insufficient disk space, only \d+ bytes available\.$")

    def test_physical_paths_without_hiding(self):
        write_file(self.h("a.txt"))
        with Fixture(root=self.home) as fx:
            ftp = self.login(fx)
            self.assertEqual(reply(ftp, "PWD"), '257 "%s" is current directory.' % self.home)
            self.assertEqual(reply(ftp, "CWD sub"),
                             '250 CWD command successful. "%s/sub" is current directory.'
                             % self.home)
            # A leading "/" starts at the home directory, also for a physical-looking path.
            self.assertEqual(reply(ftp, "DELE %s/victim.txt" % self.top),
                             "550 '%s%s/victim.txt': no such file or directory."
                             % (self.home, self.top))
            self.assertEqual(reply(ftp, "DELE /a.txt"), "250 File '%s/a.txt' deleted." % self.home)

    def test_login_required(self):
        with Fixture("--hide-path", root=self.home) as fx:
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", fx.port, timeout=30)
            self.addCleanup(ftp.close)
            for cmd in ["CWD sub", "CDUP", "PWD", "XPWD", "DELE x", "SIZE x", "RNFR sub",
                        "RNTO y", "MKD y", "XMKD y", "RMD sub", "XRMD sub", "MDTM x",
                        "MFMT 20240101000000 x", "ALLO 10", "COMB x"]:
                self.assertEqual(reply(ftp, cmd), "530 Please login with USER and PASS.", cmd)
            self.assertTrue(os.path.isdir(self.h("sub")))

    def test_rename_source_does_not_survive_a_new_login(self):
        write_file(self.h("a.txt"))
        with Fixture("--hide-path", root=self.home) as fx:
            ftp = self.login(fx)
            self.assertEqual(reply(ftp, "RNFR a.txt"),
                             "350 File exists, ready for destination name.")
            self.assertEqual(reply(ftp, "USER test"), "331 Password required for test.")
            self.assertEqual(reply(ftp, "PASS test"), "230 User test logged in.")
            self.assertEqual(reply(ftp, "RNTO b.txt"), "550 '/': no such file or directory.")
            self.assertTrue(os.path.exists(self.h("a.txt")))
            self.assertFalse(os.path.exists(self.h("b.txt")))


class TimeStampTest(FileCommandsBase):
    def test_mdtm_and_mfmt(self):
        write_file(self.h("f.txt"))
        os.utime(self.h("f.txt"), ns=(0, 1_000_000_000 * 1_000_000_000))
        sec = 10**9
        base = calendar.timegm((2024, 1, 31, 12, 30, 0)) * sec
        unchanged = None
        # (command, reply, modification time afterwards in ns since 1970 UTC; None = unchanged)
        cases = [
            ("MFMT 20240131123000 f.txt", "213 Date/time changed OK", base),
            ("MDTM f.txt", "213 20240131123000.000", base),
            ("MDTM 20240131123000 f.txt", "253 Date/time changed OK", base - 7200 * sec),  # local
            ("MDTM 20240131123000+60 f.txt", "253 Date/time changed OK", base + 3600 * sec),
            ("MDTM 20240131123000-120 f.txt", "253 Date/time changed OK", base - 7200 * sec),
            ("MDTM 20240131123000+0 f.txt", "253 Date/time changed OK", base),
            ("MFMT 20240131123000.5 f.txt", "213 Date/time changed OK", base + sec // 2),
            ("MDTM f.txt", "213 20240131123000.500", base + sec // 2),
            ("MFMT 20240229235959 f.txt", "213 Date/time changed OK",
             calendar.timegm((2024, 2, 29, 23, 59, 59)) * sec),
            ("MDTM 20230229000000 f.txt", "501 Syntax error in MDTM/MFMT parameter.", unchanged),
            ("MFMT 20241301000000 f.txt", "501 Syntax error in MDTM/MFMT parameter.", unchanged),
            ("MFMT f.txt", "501 Syntax error in MDTM/MFMT parameter.", unchanged),
            ("MDTM", "501 Syntax error in MDTM/MFMT parameter.", unchanged),
            ("MFMT 20240131123000", "501 Syntax error in MDTM/MFMT parameter.", unchanged),
            # Runs of other lengths belong to the file name.
            ("MDTM 2024 f.txt", "550 '/2024 f.txt': no such file or directory.", unchanged),
            ("MDTM 2024013112300 f.txt", "550 '/2024013112300 f.txt': no such file or directory.",
             unchanged),
            ("MDTM 2024013112300000000 f.txt",
             "550 '/2024013112300000000 f.txt': no such file or directory.", unchanged),
            ("MDTM 20240131123000 missing.txt", "550 '/missing.txt': no such file or directory.",
             unchanged),
            ("MFMT 20240131123000 sub",
             "550 MDTM/MFMT cannot change date/time on this server", unchanged),
        ]
        with Fixture("--hide-path", root=self.home) as fx:
            ftp = self.login(fx)
            last = os.stat(self.h("f.txt")).st_mtime_ns
            for cmd, want, mtime in cases:
                self.assertEqual(reply(ftp, cmd), want, cmd)
                now = os.stat(self.h("f.txt")).st_mtime_ns
                if mtime is None:
                    self.assertEqual(now, last, cmd)
                else:
                    self.assertEqual(now, mtime, cmd)
                last = now


class ConfinementTest(FileCommandsBase):
    """No argument reaches anything outside the home directory."""

    def test_escapes_fail_and_touch_nothing(self):
        write_file(self.h("inside.txt"), b"inside")
        os.mkdir(self.h("sub", "deeper"))
        top = self.top
        files = ["../victim.txt", "../outside/secret.txt", "/../victim.txt",
                 "..\\victim.txt", "\\..\\outside\\secret.txt", "sub/../../victim.txt",
                 "out/secret.txt", "%s/outside/secret.txt" % top]
        dirs = ["../outside/dir", "..\\outside\\dir", "out/dir", "/../outside/dir",
                "sub/../../outside/dir"]
        new_names = ["../new", "..\\new", "out/new", "/../new", "sub/../../new",
                     "%s/new" % top]
        before = snapshot(top, self.home)
        with Fixture("--hide-path", root=self.home) as fx:
            ftp = self.login(fx)
            attempts = []
            for f in files:
                attempts += ["SIZE " + f, "MDTM " + f, "MFMT 20240101000000 " + f,
                             "MDTM 20240101000000 " + f, "DELE " + f, "RNFR " + f]
            for d in dirs:
                attempts += ["RMD " + d, "CWD " + d, "RNFR " + d, "MKD " + d + "/x"]
            for n in new_names:
                attempts += ["MKD " + n]
            attempts += ["CWD ..", "CDUP", "CWD /..", "CWD out", "CWD ..\\outside"]
            for cmd in attempts:
                got = reply(ftp, cmd)
                self.assertRegex(got, r"^5\d\d ", cmd)
                self.assertEqual(reply(ftp, "PWD"), '257 "/" is current directory.', cmd)
            # Rename targets outside the home, after a good RNFR.
            for target in new_names + ["out/moved.txt", "../outside/moved.txt"]:
                self.assertEqual(reply(ftp, "RNFR inside.txt"),
                                 "350 File exists, ready for destination name.")
                self.assertRegex(reply(ftp, "RNTO " + target), r"^[45]\d\d ", target)
            # The same from a sub-directory.
            reply(ftp, "CWD sub/deeper")
            for cmd in ["DELE ../../../victim.txt", "RMD ../../../outside/dir",
                        "CWD ../../../outside"]:
                self.assertNotRegex(reply(ftp, cmd), r"^25", cmd)
        self.assertEqual(snapshot(top, self.home), before)
        with open(self.h("inside.txt"), "rb") as f:
            self.assertEqual(f.read(), b"inside")

    def test_dot_dot_behind_a_link_pointing_out(self):
        # "out" leads to top/outside, so the system takes "out/../victim.txt" to top/victim.txt,
        # while the text alone reads home/victim.txt. Neither may reach outside: all fail.
        write_file(self.h("inside.txt"))
        write_file(self.h("victim.txt"), b"decoy")
        before = snapshot(self.top, self.home)
        with Fixture("--hide-path", root=self.home) as fx:
            ftp = self.login(fx)
            for cmd in ["DELE out/../victim.txt", "SIZE out/../victim.txt",
                        "MDTM out/../victim.txt", "MFMT 20240101000000 out/../victim.txt",
                        "RNFR out/../victim.txt", "RMD out/../outside/dir", "MKD out/../newdir",
                        "CWD out/..", "MKD sub/../out/../made"]:
                self.assertRegex(reply(ftp, cmd), r"^5\d\d ", cmd)
            self.assertEqual(reply(ftp, "RNFR inside.txt"),
                             "350 File exists, ready for destination name.")
            self.assertEqual(reply(ftp, "RNTO out/../moved.txt"), "500 Cannot RNTO.")
            # ".." behind an ordinary directory is fine.
            self.assertEqual(reply(ftp, "RNTO sub/../moved.txt"),
                             "250 File '/inside.txt' renamed to '/sub/../moved.txt'.")
        self.assertTrue(os.path.isfile(self.h("moved.txt")))
        self.assertTrue(os.path.isfile(self.h("victim.txt")))
        self.assertFalse(os.path.exists(self.h("newdir")))
        self.assertEqual(snapshot(self.top, self.home), before)


@requires(lambda: shutil.which("lftp"), "lftp is not installed")
class LftpTest(FileCommandsBase):
    def lftp(self, port, script):
        # lftp keeps its settings and history under HOME: give it a folder of its own.
        home = temp_folder(self, "lftp-home-")
        cmd = ["lftp", "-c",
               "set cmd:fail-exit yes; set ftp:passive-mode off; set net:max-retries 1; "
               "set net:timeout 20; open -u test,test ftp://127.0.0.1:%d; %s" % (port, script)]
        return subprocess.run(cmd, capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, HOME=home))

    def test_lftp_file_operations(self):
        write_file(self.h("a.txt"), b"hello")
        with Fixture("--hide-path", root=self.home) as fx:
            r = self.lftp(fx.port, "mkdir d; mkdir d/e; mv a.txt d/b.txt; cd d; mv b.txt c.txt; "
                                   "cd e; cd ..; rmdir e; cd /; mkdir gone; rmdir gone")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sorted(os.listdir(self.h("d"))), ["c.txt"])
            with open(self.h("d", "c.txt"), "rb") as f:
                self.assertEqual(f.read(), b"hello")
            r = self.lftp(fx.port, "rm d/c.txt; rmdir d")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sorted(os.listdir(self.home)), ["out", "sub"])

    def test_lftp_escapes_fail(self):
        write_file(self.h("a.txt"))
        before = snapshot(self.top, self.home)
        with Fixture("--hide-path", root=self.home) as fx:
            for script in ["mv a.txt ../moved.txt", "mv a.txt out/moved.txt",
                           "rm ../victim.txt", "rm out/secret.txt", "rmdir out/dir",
                           "mkdir ../made", "mkdir out/made", "cd ..", "cd out",
                           "rm ..\\victim.txt"]:
                r = self.lftp(fx.port, script)
                self.assertNotEqual(r.returncode, 0, script)
        self.assertEqual(snapshot(self.top, self.home), before)
        self.assertTrue(os.path.isfile(self.h("a.txt")))


if __name__ == "__main__":
    unittest.main()
