"""Directory listings of the engine through ftplib, curl, lftp and raw sockets.

Every listing is compared with the files on disk. The fixture runs in a fixed time zone (two hours
east of UTC, no daylight saving) so that the time stamps of the UNIX lines are known.
"""
import calendar
import ftplib
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from e2etools import (Raw, fetch, pasv_port, reply, require_program, requires,  # noqa: E402
                      temp_folder, write_file)
from ftpfixture import Fixture  # noqa: E402

os.environ["TZ"] = "XST-2"
time.tzset()

YEAR = time.localtime().tm_year
OWNER = "   1 ftp      ftp  "


def local_stamp(year, month, day, hour, minute):
    """Seconds since the epoch of a local time of the fixture's zone (UTC+2)."""
    return calendar.timegm((year, month, day, hour, minute, 0)) - 2 * 3600


def lines(ftp, cmd):
    out = []
    ftp.retrlines(cmd, out.append)
    return out


def disk_names(path, hidden=False):
    return sorted(n for n in os.listdir(path) if hidden or not n.startswith("."))


def disk_tree(top):
    """Files below top as "/sub/name", as a recursive listing names them."""
    result = []
    for base, dirs, files in os.walk(top):
        rel = os.path.relpath(base, top)
        prefix = "/" if rel == "." else "/" + rel + "/"
        result += [prefix + f for f in files if not f.startswith(".")]
        dirs[:] = [d for d in dirs if not d.startswith(".")]
    return sorted(result)


def listing_lines(port):
    """The lines of a listing that a passive data connection brings."""
    return fetch(port, timeout=30).decode("latin-1").split("\r\n")[:-1]


class ListingBase(unittest.TestCase):
    def setUp(self):
        self.home = temp_folder(self, "ftplist-")
        self.song_time = local_stamp(YEAR, 3, 5, 14, 7)
        write_file(self.h("song.mp3"), b"s" * 12345, self.song_time)
        write_file(self.h("old.mp3"), b"o" * 12345, local_stamp(2023, 3, 5, 14, 7))
        write_file(self.h("future.txt"), b"f", local_stamp(2050, 7, 1, 9, 30))
        write_file(self.h("setup.exe"), b"e" * 10, self.song_time)
        os.chmod(self.h("setup.exe"), 0o444)
        write_file(self.h(".hidden"), b"h")
        write_file(self.h("rock", "song.mp3"), b"r" * 3)
        write_file(self.h("rock", "hard", "deep.mp3"), b"d" * 4)
        write_file(self.h("two", "a.txt"))
        write_file(self.h("two", "b.txt"))
        os.makedirs(self.h("empty"))
        # A link back up the tree: listed, never entered.
        os.symlink(self.home, self.h("rock", "loop"))

    def h(self, *parts):
        return os.path.join(self.home, *parts)

    def login(self, fx):
        ftp = ftplib.FTP(timeout=30)
        ftp.connect("127.0.0.1", fx.port)
        ftp.login("test", "test")
        return ftp


class FormatTest(ListingBase):
    def test_unix_lines(self):
        with Fixture("--hide-path", root=self.home) as fx:
            ftp = self.login(fx)
            listing = lines(ftp, "LIST")
            byname = {ln.split(" ")[-1]: ln for ln in listing}
            self.assertEqual(byname["song.mp3"],
                             "-rw-rw-rw-" + OWNER + "      12345 Mar 05 14:07 song.mp3")
            self.assertEqual(byname["old.mp3"],
                             "-rw-rw-rw-" + OWNER + "      12345 Mar 05  2023 old.mp3")
            self.assertTrue(byname["future.txt"].endswith(" Jul 01  2050 future.txt"))
            self.assertTrue(byname["setup.exe"].startswith("-r-xr-xr-x" + OWNER))
            self.assertTrue(byname["rock"].startswith("drw-rw-rw-" + OWNER + "          0 "))
            self.assertEqual([ln.split(" ")[-1] for ln in listing],
                             [".", ".."] + disk_names(self.home))
            ftp.quit()

    def test_names_and_options(self):
        with Fixture("--hide-path", root=self.home) as fx:
            ftp = self.login(fx)
            self.assertEqual(ftp.nlst(), [".", ".."] + disk_names(self.home))
            names = lambda cmd: [ln.split(" ")[-1] for ln in lines(ftp, cmd)]
            cases = [
                ("LIST -la", [".", ".."] + disk_names(self.home, hidden=True)),
                ("LIST -AL", [".", ".."] + disk_names(self.home, hidden=True)),
                ("LIST -r", [".", ".."] + disk_names(self.home)),  # only -R recurses
                ("LIST -R", disk_tree(self.home) + ["/rock/loop"]),
                ("LIST -SubDirs", disk_tree(self.home) + ["/rock/loop"]),
                ("LIST rock -la", [".", "..", "hard", "loop", "song.mp3"]),
                ("LIST -la rock", [".", ".."] + disk_names(self.home)),  # no option matches
                ("LIST rock/", [".", "..", "hard", "loop", "song.mp3"]),
                ("LIST /two", [".", "..", "a.txt", "b.txt"]),
                ("LIST *.mp3", ["old.mp3", "song.mp3"]),
            ]
            for cmd, expected in cases:
                with self.subTest(cmd=cmd):
                    self.assertEqual(sorted(names(cmd)), sorted(expected))
            self.assertEqual(ftp.nlst("empty"), [".", ".."])
            self.assertEqual(lines(ftp, "NLST *.zzz"), ["/*.zzz not found"])
            self.assertEqual(lines(ftp, "NLST ../"), ["/../*.* Permission denied"])
            ftp.quit()

    def test_names_with_blanks(self):
        # Clients send such names unquoted. MLSD has no options: its whole parameter is the
        # path. LIST and NLST read options after the first word, unless that word names nothing
        # and the whole parameter names an entry.
        write_file(self.h("my music", "a b.txt"))
        write_file(self.h("my music", ".hid"))
        write_file(self.h("rock and roll", "x.mp3"))
        with Fixture("--hide-path", root=self.home) as fx:
            ftp = self.login(fx)
            rock = [".", "..", "hard", "loop", "song.mp3"]
            mine = [".", "..", "a b.txt"]
            facts = lambda cmd: [ln.split("; ", 1)[1] for ln in lines(ftp, cmd)]
            unix = lambda cmd: [ln.split(None, 8)[-1] for ln in lines(ftp, cmd)]
            cases = [
                (facts, "MLSD my music", mine),
                (facts, "MLSD ./my music/", mine),
                (facts, "MLSD rock and roll", [".", "..", "x.mp3"]),
                (facts, "MLSD rock", rock),
                (facts, "SITE DMLSD my music", mine),
                (unix, "LIST my music", mine),
                (unix, 'LIST "my music" -la', mine + [".hid"]),
                (unix, "LIST my music/a b.txt", ["a b.txt"]),
                (unix, "LIST rock and roll", rock),  # the first word names a folder
                (unix, "LIST -la my music", [".", ".."] + disk_names(self.home)),
                (lambda cmd: lines(ftp, cmd), "NLST my music", mine),
                (lambda cmd: lines(ftp, cmd), "NLST my music -la", ["/my not found"]),
            ]
            for listed, cmd, expected in cases:
                with self.subTest(cmd=cmd):
                    self.assertEqual(sorted(listed(cmd)), sorted(expected))
            self.assertRegex(reply(ftp, "MLST my music"),
                             r"^250-Listing my music\n type=dir;.*; my music\n250 END$")
            ftp.quit()

    def test_mlsd_names_its_whole_parameter(self):
        # MLSD has no options: its whole parameter names what is listed, also when it begins
        # with "-" or holds a blank; one that names nothing is refused as MLST refuses it, never
        # answered with the listing of its first word or of the current folder.
        write_file(self.h("my music", "a b.txt"))
        write_file(self.h("-dash dir", "d.txt"))
        with Fixture("--hide-path", root=self.home) as fx:
            ftp = self.login(fx)
            cases = [
                ("MLSD rock 2024", "550 'rock 2024': no such file or directory."),
                ("MLSD rock -la", "550 'rock -la': no such file or directory."),
                ("MLSD -dash dir", [".", "..", "d.txt"]),
                ("MLSD -dash", "550 '-dash': no such file or directory."),
                ("MLSD my music", [".", "..", "a b.txt"]),
                ("MLSD nothing here", "550 'nothing here': no such file or directory."),
            ]
            for cmd, expected in cases:
                with self.subTest(cmd=cmd):
                    if isinstance(expected, list):
                        got = [ln.split("; ", 1)[1] for ln in lines(ftp, cmd)]
                        self.assertEqual(sorted(got), expected)
                        continue
                    with self.assertRaises(ftplib.error_perm) as refused:
                        lines(ftp, cmd)
                    self.assertEqual(str(refused.exception), expected)
                    # The refusal leaves the session as it was.
                    self.assertEqual(ftp.voidcmd("NOOP"), "200 Ok. Parameter was ''.")
            # The option texts of the other listings still apply when they name nothing.
            self.assertEqual(sorted(ln.split("; ", 1)[1] for ln in lines(ftp, "MLSD -R")),
                             sorted(disk_tree(self.home) + ["/rock/loop"]))
            ftp.quit()

    def test_unreadable_folder_is_a_failed_listing(self):
        # A folder that is there but cannot be read is no empty match: its listing says so.
        # Root reads every folder, so the fixture then runs as an unprivileged user.
        write_file(self.h("locked", "secret.txt"))
        os.chmod(self.h("locked"), 0)
        self.addCleanup(os.chmod, self.h("locked"), 0o755)
        prefix = []
        if os.geteuid() == 0:
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            os.chmod(self.home, 0o755)
        with Fixture("--hide-path", root=self.home, prefix=prefix) as fx:
            ftp = self.login(fx)
            for cmd in ("LIST locked", "NLST locked", "MLSD locked", "NLST locked/*.txt",
                        "LIST locked/secret.txt", "SITE DMLSD locked"):
                with self.subTest(cmd=cmd):
                    got = []
                    self.assertEqual(ftp.retrlines(cmd, got.append), "226 File sent ok")
                    self.assertEqual(got, ["Listing failed"])
            self.assertEqual(reply(ftp, "SITE CMLSD locked"),
                             "250-Listing \nListing failed\n250 END")
            # What is missing is still not found, and a readable folder is listed.
            self.assertEqual(lines(ftp, "NLST missing"), ["/missing not found"])
            self.assertEqual(lines(ftp, "NLST two"), [".", "..", "a.txt", "b.txt"])
            ftp.quit()

    def test_machine_listings(self):
        with Fixture("--hide-path", root=self.home) as fx:
            ftp = self.login(fx)
            facts = dict(ftp.mlsd())
            self.assertEqual(facts["."]["type"], "cdir")
            self.assertEqual(facts[".."]["type"], "pdir")
            self.assertEqual(sorted(n for n in facts if n not in (".", "..")),
                             disk_names(self.home))
            song = facts["song.mp3"]
            self.assertEqual(song["size"], "12345")
            self.assertEqual(song["type"], "file")
            self.assertEqual(song["perm"], "fdrwa")
            self.assertEqual(song["modify"],
                             time.strftime("%Y%m%d%H%M%S", time.gmtime(self.song_time)))
            self.assertEqual(facts["setup.exe"]["perm"], "r")
            self.assertEqual(facts["rock"], dict(facts["rock"], size="0", type="dir",
                                                 perm="fdelcmp"))
            rec = dict(ftp.mlsd("-R"))
            self.assertEqual(sorted(rec), sorted(disk_tree(self.home) + ["/rock/loop"]))
            self.assertEqual(rec["/rock/hard/deep.mp3"]["size"], "4")
            self.assertEqual(
                reply(ftp, "MLST song.mp3"),
                "250-Listing song.mp3\n type=file;size=12345;perm=fdrwa;create=%s;modify=%s; "
                "song.mp3\n250 END" % (song["create"], song["modify"]))
            self.assertIn("type=cdir", reply(ftp, "MLST"))
            self.assertEqual(reply(ftp, "MLST nothing.txt"),
                             "550 'nothing.txt': no such file or directory.")
            self.assertEqual(reply(ftp, "MLST ../x"), "550 Access denied")
            ftp.quit()

    def test_control_connection_listings(self):
        with Fixture("--hide-path", root=self.home) as fx:
            ftp = self.login(fx)
            self.assertEqual(reply(ftp, "SITE INDEX two/"),
                             "200-Index two/\n200-/a.txt\n200-/b.txt\n200 END Index")
            for cmd in ("SITE CMLSD two", "XCMLSD two"):
                r = reply(ftp, cmd).split("\n")
                self.assertEqual(r[0], "250-Listing ")
                self.assertEqual(r[-1], "250 END")
                self.assertEqual([x.split("; ", 1)[1] for x in r[1:-1]],
                                 [".", "..", "a.txt", "b.txt"])
                self.assertTrue(all(x.startswith("250-type=") for x in r[1:-1]))
            for cmd in ("SITE DMLSD two", "XDMLSD two"):
                self.assertEqual([x.split("; ", 1)[1] for x in lines(ftp, cmd)],
                                 [".", "..", "a.txt", "b.txt"])
            ftp.quit()

    def test_login_and_lang(self):
        with Fixture(root=self.home) as fx:
            ftp = ftplib.FTP(timeout=30)
            ftp.connect("127.0.0.1", fx.port)
            for cmd in ("LIST", "NLST", "MLSD", "MLST", "SITE INDEX", "XCMLSD", "XDMLSD"):
                self.assertEqual(reply(ftp, cmd), "530 Please login with USER and PASS.")
            ftp.login("test", "test")
            # Whole items of "EN*": a prefix wildcard, not a substring search.
            for lang, expected in [("EN", "200 EN Ok."), ("en-us", "200 EN-US Ok."),
                                   ("E", "504 E unknown."), ("N", "504 N unknown."),
                                   ("XEN", "504 XEN unknown.")]:
                self.assertEqual(reply(ftp, "LANG " + lang), expected)
            ftp.quit()


class ThreadedTest(ListingBase):
    def test_worker_listings_match_inline_ones(self):
        cmds = ["LIST", "LIST -la", "LIST -R", "NLST rock", "MLSD", "MLSD -R", "SITE DMLSD two"]
        ctrl = ["SITE INDEX", "SITE CMLSD two", "XCMLSD"]
        results = []
        for args in ([], ["--thread-all-dirs"]):
            with Fixture("--hide-path", *args, root=self.home) as fx:
                ftp = self.login(fx)
                # ".." is the temporary folder, which other tests change meanwhile.
                got = [lines(ftp, c) for c in cmds] + [reply(ftp, c).split("\n") for c in ctrl]
                results.append([[x for x in r if not x.endswith(" ..")] for r in got])
                ftp.quit()
        self.assertEqual(results[0], results[1])

    def test_disconnect_during_threaded_listing(self):
        with Fixture("--list-worker-delay-ms", "1500", root=self.home) as fx:
            for _ in range(3):
                c = Raw(fx.port)
                c.pasv()
                c.send("LIST -R")
                c.close()
            # The server is still there and lists as before.
            ftp = self.login(fx)
            self.assertEqual(ftp.nlst(), [".", ".."] + disk_names(self.home))
            ftp.quit()

    def test_commands_while_a_job_runs(self):
        with Fixture("--list-worker-delay-ms", "1500", root=self.home) as fx:
            c = Raw(fx.port)
            p1 = c.pasv()
            c.send("LIST -R")  # runs on the worker; its reply is delayed
            # Lines sent meanwhile wait for that reply, and a further listing also for the data
            # connection the running one still needs: every reply comes in order.
            for line in ("NOOP", "PASV", "NLST"):
                c.send(line)
            c.expect(c.read(), "150")
            c.expect(c.read(), "200")
            self.assertEqual(sorted(x.split(" ")[-1] for x in listing_lines(p1)),
                             sorted(disk_tree(self.home) + ["/rock/loop"]))
            c.expect(c.read(), "226")
            p2 = pasv_port(c.expect(c.read(), "227"))
            c.expect(c.read(), "150")
            self.assertEqual(listing_lines(p2), [".", ".."] + disk_names(self.home))
            c.expect(c.read(), "226")
            c.close()

    def test_abor_stops_a_job(self):
        with Fixture("--list-worker-delay-ms", "1500", root=self.home) as fx:
            c = Raw(fx.port)
            c.pasv()
            c.send("LIST -R")
            c.send("ABOR")
            self.assertEqual(c.read(), "451 Failed: Thread Processing Error.")
            self.assertEqual(c.read(), "225 ABOR command successful.")
            c.pasv()
            c.expect(c.cmd("NOOP"), "200")
            c.close()


class ClientsTest(ListingBase):
    def test_curl_list_only(self):
        require_program("curl")
        with Fixture(root=self.home) as fx:
            for path, disk in (("", self.home), ("rock/", self.h("rock"))):
                r = subprocess.run(
                    ["curl", "-s", "-S", "--list-only", "-u", "test:test",
                     "ftp://127.0.0.1:%d/%s" % (fx.port, path)],
                    capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.split(), [".", ".."] + disk_names(disk))

    @requires(lambda: shutil.which("lftp"), "lftp is not installed")
    def test_lftp(self):
        os.remove(self.h("rock", "loop"))
        with Fixture(root=self.home) as fx:
            lhome = temp_folder(self, "lftp-home-")
            target = os.path.join(lhome, "copy")

            # lftp's own listing settings: it lists through MLSD.
            def lftp(script):
                r = subprocess.run(
                    ["lftp", "-c", "set cmd:fail-exit yes; set net:max-retries 1; "
                     "set net:timeout 20; open -u test,test ftp://127.0.0.1:%d; %s"
                     % (fx.port, script)],
                    capture_output=True, text=True, timeout=120, env=dict(os.environ, HOME=lhome))
                self.assertEqual(r.returncode, 0, r.stderr)
                return r.stdout

            self.assertEqual(sorted(lftp("cls -1").split()),
                             sorted(n + "/" if os.path.isdir(self.h(n)) else n
                                    for n in disk_names(self.home)))
            long = lftp("cls -l rock")
            self.assertIn("song.mp3", long)
            self.assertEqual(sorted(x.split(" ")[-1] for x in lftp("ls").splitlines()),
                             sorted([".", ".."] + disk_names(self.home)))
            lftp("mirror rock %s" % target)
            self.assertEqual(disk_tree(target), disk_tree(self.h("rock")))
            for rel in disk_tree(target):
                with open(target + rel, "rb") as a, open(self.h("rock") + rel, "rb") as b:
                    self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
