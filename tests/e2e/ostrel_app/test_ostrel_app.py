"""The whole Ostrel program, offscreen, with its data files in a temporary XDG_DATA_HOME.

The program writes what its views show into the file named by OSTREL_DUMP_VIEWS after every
status tick (test-only), so the tests read the member, client and transfer lists, the status
bar and the listening port through the window's own widgets.
"""
import io
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from e2etools import temp_folder  # noqa: E402
from ftpfixture import ended_badly  # noqa: E402
from ostrelfixture import OstrelFixture, member, read_ini, write_ini  # noqa: E402

EXE = os.environ["OSTREL_APP"]


class OstrelApp(OstrelFixture):
    """One run of the program; settings None leaves the data folder empty. Stopping, folders and
    logins are the fixture's."""

    def __init__(self, settings=None, members=(), command=None):
        self.tmp = tempfile.mkdtemp(prefix="ostrel-app-")
        self.xdg = os.path.join(self.tmp, "xdg")
        self.data = os.path.join(self.xdg, "Ostrel")
        self.dump = os.path.join(self.tmp, "views.json")
        self.proc = None
        self.port = None
        self.env = dict(os.environ, XDG_DATA_HOME=self.xdg,
                        XDG_CONFIG_HOME=self.folder("config"),
                        XDG_RUNTIME_DIR=self.folder("run"), QT_QPA_PLATFORM="offscreen",
                        OSTREL_DUMP_VIEWS=self.dump, OSTREL_LISTEN_ADDRESS="127.0.0.1")
        if command is not None:
            self.env["OSTREL_TEST_COMMAND"] = command
        if settings is not None:
            os.makedirs(self.data, mode=0o700)
            base = {"serverport": 0, "startonstartup": 1, "allowanonymous": 0,
                    "confirmexit": 0, "disableupdatecheck": 1}
            base.update(settings)
            write_ini(os.path.join(self.data, "FtpSettings.LST"), [("ftpsettings", base)])
            sections = [("ftpmembers", {"ftpmembers": len(members)})]
            sections += [("ftpmember%d" % i, m) for i, m in enumerate(members)]
            write_ini(os.path.join(self.data, "FtpMembers.LST"), sections)

    def start(self, wait_port=True, argv=(EXE,)):
        self.proc = subprocess.Popen(list(argv), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=self.env)
        self.port = self.views(lambda v: not wait_port or v["port"] > 0)["port"]
        return self

    def views(self, until=lambda v: True, timeout=30):
        """The newest dump that satisfies until (fails after the time-out)."""
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            if self.proc is not None and self.proc.poll() is not None:
                raise AssertionError("ostrel ended early: %s" % self.proc.stderr.read())
            try:
                with open(self.dump, encoding="utf-8") as f:
                    last = json.load(f)
                if until(last):
                    return last
            except (OSError, ValueError):
                pass
            time.sleep(0.1)
        raise AssertionError("views never matched; last: %r" % (last,))

    def terminate(self, timeout=60):
        """SIGTERM, then the exit code; fails when the program takes longer than the time-out
        or a sanitizer reported anything."""
        self.proc.terminate()
        try:
            rc = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("ostrel did not end within %d s of SIGTERM" % timeout)
        err = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        if ended_badly(rc, err):
            raise AssertionError("ostrel ended with %d:\n%s" % (rc, err))
        return err

    def window(self, views, title):
        """The place of a shown window with that title in a dump, or None."""
        return next((w for w in views["windows"] if w["title"] == title), None)

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


class UpdateServer:
    """An update server on 127.0.0.1 that announces a build newer than any: it answers every
    request (three lines) with "YES" and the build, and records the commands."""

    def __init__(self, build=999999):
        self.build = build
        self.requests = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(30)
                data = b""
                try:
                    while data.count(b"\n") < 3:
                        chunk = conn.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                    lines = data.split(b"\n")
                    self.requests.append(lines[1].strip().decode("latin-1", "replace"))
                    conn.sendall(b"YES\r\n%d\r\n" % self.build)
                except OSError:
                    pass

    def close(self):
        self.sock.close()


def files_state(folder):
    return {n: (os.stat(os.path.join(folder, n)).st_mtime_ns,
                os.stat(os.path.join(folder, n)).st_size) for n in sorted(os.listdir(folder))}


class OstrelProgram(unittest.TestCase):
    def app(self, **kw):
        a = OstrelApp(**kw)
        self.addCleanup(a.close)
        return a

    def test_clients_transfers_and_shutdown_saves(self):
        home_root = temp_folder(self, "ostrel-home-")
        home = os.path.join(home_root, "bob")
        os.makedirs(home)
        big = os.urandom(3 * 1024 * 1024)
        with open(os.path.join(home, "big.bin"), "wb") as f:
            f.write(big)
        a = self.app(settings={},
                     members=[member("bob", "pw", home),
                              member("slow", "pw2", home, download=300000)])
        a.start()
        v = a.views(lambda v: len(v["views"]["members"]) == 2)
        self.assertTrue(v["running"])

        ftp = a.login("bob", "pw")
        self.assertIn("big.bin", ftp.nlst())
        ftp.storbinary("STOR up.txt", io.BytesIO(b"hello <b>world</b>\n"))
        got = io.BytesIO()
        ftp.retrbinary("RETR up.txt", got.write)
        self.assertEqual(got.getvalue(), b"hello <b>world</b>\n")
        v = a.views(lambda v: any(l.startswith("127.0.0.1:") and "||bob||" in l
                                  for l in v["views"]["clients"]))
        self.assertRegex(v["status"][1], r"^\d+ Client\(s\)$")

        # A paced download stays in the transfer list long enough to be seen there.
        slow = a.login("slow", "pw2")
        done = threading.Event()

        def download():
            try:
                slow.retrbinary("RETR big.bin", lambda b: None)
            except Exception:  # noqa: BLE001 - the control connection is closed under it
                pass
            done.set()
        t = threading.Thread(target=download, daemon=True)
        t.start()
        v = a.views(lambda v: any("big.bin" in l for l in v["views"]["transfers"]))
        line = next(l for l in v["views"]["transfers"] if "big.bin" in l)
        self.assertTrue(line.startswith("slow (127.0.0.1:"), line)
        self.assertIn(v["icon"], (3, 4))
        slow.close()  # the transfer breaks off; the server must go on
        t.join(30)
        ftp.quit()

        before = time.time() - 1
        a.stop()
        for name in ("Ostrel.STAT", "FtpMembers.LST", "FtpSpecialFiles.LST",
                     "FtpDomainAliases.LST", "Checksum.CACHE", "mainftpsettings.lst",
                     "FtpSettings.LST"):
            path = os.path.join(a.data, name)
            self.assertTrue(os.path.exists(path), name)
            self.assertGreaterEqual(os.stat(path).st_mtime, before, name)
        layout = read_ini(os.path.join(a.data, "mainftpsettings.lst"))["mainsettings"]
        for key in ("top", "left", "width", "height", "tabindex", "s10w", "s25w", "s34w", "s45w"):
            self.assertIn(key, layout)
        members = read_ini(os.path.join(a.data, "FtpMembers.LST"))
        self.assertEqual(members["ftpmembers"]["ftpmembers"], "2")
        with open(os.path.join(a.data, "Ostrel.STAT"), encoding="utf-8") as f:
            self.assertTrue(f.read().strip(), "statistics written")

    def test_sigterm_while_asking_to_close_ends_and_saves_everything(self):
        # confirmexit 0: closing asks. The program closes itself as its tray menu's Exit would.
        a = self.app(settings={"confirmexit": 0}, command="close")
        with open(os.path.join(a.data, "FtpDomainAliases.LST"), "w", encoding="utf-8") as f:
            f.write("[domainaliases]\r\ncount=0\r\n")
        a.start()
        question = "Are you sure to exit Ostrel?"
        a.views(lambda v: any(w.get("text") == question for w in v["windows"]))
        before = time.time() - 1
        a.terminate()
        for name in ("Ostrel.STAT", "FtpMembers.LST", "FtpSpecialFiles.LST",
                     "FtpDomainAliases.LST", "Checksum.CACHE", "mainftpsettings.lst",
                     "FtpSettings.LST"):
            path = os.path.join(a.data, name)
            self.assertTrue(os.path.exists(path), name)
            self.assertGreaterEqual(os.stat(path).st_mtime, before, name)

    def test_layout_keys_and_window_place_survive_restarts(self):
        a = self.app(settings={})
        stored = {"left": "120", "top": "90", "width": "820", "height": "360", "tabindex": "2",
                  "s10w": "101", "s20w": "201", "s25w": "55", "s30w": "111", "s34w": "94",
                  "s41w": "222"}
        write_ini(os.path.join(a.data, "mainftpsettings.lst"), [("mainsettings", stored)])
        for cycle in range(3):
            with self.subTest(cycle=cycle):
                a.start()
                v = a.views(lambda v: v["tick_ms"] > 0)
                # s2 holds the watched files' six widths, s3 the active clients' five.
                self.assertEqual(v["columns"]["members"][0], 101)
                self.assertEqual(v["columns"]["watched"][0], 201)
                self.assertEqual(v["columns"]["watched"][5], 55)
                self.assertEqual(v["columns"]["clients"][0], 111)
                self.assertEqual(v["columns"]["clients"][4], 94)
                self.assertEqual(v["columns"]["transfers"][1], 222)
                # The stored place is the frame's, the stored size the client area's, and the
                # window comes back exactly there.
                w = v["window"]
                self.assertEqual(w["frame"][:2], [120, 90], w)
                self.assertEqual(w["client"][2:], [820, 360], w)
                self.assertEqual(v["tab"], 2)
                a.terminate()
                layout = read_ini(os.path.join(a.data, "mainftpsettings.lst"))["mainsettings"]
                for key in ("left", "top", "width", "height", "s20w", "s25w", "s30w", "s34w"):
                    self.assertEqual(layout[key], stored[key], key)
                self.assertNotIn("s35w", layout)  # the clients have five columns

    def test_dialogs_open_over_the_main_window_and_sigterm_still_saves(self):
        cases = (("settings", "Ftp Server Settings"), ("newmember", "Ftp Client Editor"),
                 ("communication", "Communication Log"))
        for command, title in cases:
            with self.subTest(command=command):
                a = self.app(settings={}, command=command)
                write_ini(os.path.join(a.data, "mainftpsettings.lst"),
                          [("mainsettings", {"left": "60", "top": "100", "width": "795",
                                             "height": "324"})])
                a.start()
                v = a.views(lambda v: a.window(v, title) is not None)
                main, dialog = v["window"]["frame"], a.window(v, title)["frame"]
                centre = lambda r: (r[0] + r[2] / 2, r[1] + r[3] / 2)  # noqa: E731
                self.assertAlmostEqual(centre(dialog)[0], centre(main)[0], delta=2)
                self.assertAlmostEqual(centre(dialog)[1], centre(main)[1], delta=2)
                if command == "settings":
                    # The designed client area where the installed fonts fit it.
                    self.assertEqual(a.window(v, title)["client"][2:], [571, 436])
                before = time.time() - 1
                a.terminate()
                for name in ("Ostrel.STAT", "FtpMembers.LST", "mainftpsettings.lst",
                             "FtpSettings.LST"):
                    self.assertGreaterEqual(os.stat(os.path.join(a.data, name)).st_mtime,
                                            before, name)
                # Where it was shown is where it comes back.
                if command == "settings":
                    section = read_ini(os.path.join(a.data, "FtpSettings.LST"))["window"]
                    place = [int(section["left"]), int(section["top"])]
                elif command == "newmember":
                    ini = read_ini(os.path.join(a.data, "ClientEditor.ini"))
                    place = [int(ini["clienteditr"]["left"]), int(ini["clienteditor"]["top"])]
                else:
                    section = read_ini(os.path.join(a.data, "mainftpsettings.lst"))["communication"]
                    place = [int(section["left"]), int(section["top"])]
                self.assertEqual(place, dialog[:2])

    def test_second_start_brings_the_first_forward_and_touches_nothing(self):
        a = self.app(settings={})
        a.start()
        # Two ticks: the first tick's saves are behind us.
        first = a.views(lambda v: v["tick_ms"] > 0)
        time.sleep(2.5)
        state = files_state(a.data)
        started = time.time()
        second = subprocess.run([EXE], env=a.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertLess(time.time() - started, 30)
        a.views(lambda v: v["activations"] == first["activations"] + 1)
        self.assertEqual(files_state(a.data), state)
        a.stop()

    def test_update_question_at_start(self):
        server = UpdateServer()
        self.addCleanup(server.close)
        a = self.app(settings={"disableupdatecheck": 0, "updatehost": "127.0.0.1",
                               "updateport": server.port})
        a.start()
        question = "Update available. Download it now?"
        a.views(lambda v: any(w.get("text") == question for w in v["windows"]), timeout=60)
        self.assertIn("GETBUILD", server.requests)
        a.terminate()

    def test_start_minimised(self):
        a = self.app(settings={"startminimized": 1})
        a.start()
        v = a.views(lambda v: v["tick_ms"] > 0)
        self.assertFalse(v["visible"])
        self.assertTrue(v["running"])  # the server starts all the same
        # A second start brings the window back.
        second = subprocess.run([EXE], env=a.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        a.views(lambda v: v["activations"] == 1 and v["visible"])
        a.stop()

    def test_offscreen_script_gives_a_runtime_folder_and_keeps_qt_noise_off(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                              "scripts", "offscreen.sh")
        # The filter alone: the program's own lines pass, Qt's size-hint warning does not.
        out = subprocess.run(
            ["bash", script, "sh", "-c",
             "echo own line >&2; echo 'This plugin does not support propagateSizeHints()' >&2;"
             " echo 'not: This plugin does not support propagateSizeHints()' >&2; echo out"],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout, "out\n")
        self.assertEqual(out.stderr.splitlines(),
                         ["own line", "not: This plugin does not support propagateSizeHints()"])
        # The program itself, as scripts/run.sh starts it on a machine without a display.
        a = self.app(settings={"startminimized": 1})
        for name in ("XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            a.env.pop(name, None)
        a.env["TMPDIR"] = a.tmp
        a.start(argv=("bash", script, EXE))
        a.views(lambda v: v["tick_ms"] > 0)
        runtime = os.path.join(a.tmp, "ostrel-runtime-%d" % os.getuid())
        self.assertEqual(os.stat(runtime).st_mode & 0o777, 0o700)
        err = a.terminate()
        self.assertNotIn("XDG_RUNTIME_DIR", err)
        self.assertNotIn("propagateSizeHints", err)

    def test_backup_of_a_lost_or_damaged_member_list_survives_a_start_and_stop(self):
        good = [("ftpmembers", {"ftpmembers": 3})]
        good += [("ftpmember%d" % i, member(u, "pw", "/srv/" + u))
                 for i, u in enumerate(("amy", "bob", "cat"))]
        sections = "".join("[ftpmember%d]\r\nuser=%s\r\nhome=/srv/%s\r\n" % (i, u, u)
                           for i, u in enumerate(("amy", "bob")))
        cases = (("lost", None),
                 ("damaged", "[ftpmembers]\r\nftpmembers=x3\r\n"),
                 ("empty after a cut write", ""),
                 ("without its count section", sections),
                 ("count line removed by hand", "[ftpmembers]\r\n" + sections))
        for name, damaged in cases:
            with self.subTest(list=name):
                a = self.app(settings={})
                path = os.path.join(a.data, "FtpMembers.LST")
                os.remove(path)
                if damaged is not None:
                    with open(path, "w", encoding="utf-8", newline="") as f:
                        f.write(damaged)
                write_ini(path + ".BAK", good)
                with open(path + ".BAK", "rb") as f:
                    backup = f.read()
                # Twice: what the first run leaves behind must not cost the backup either.
                for run in range(2):
                    a.start()
                    v = a.views(lambda v: v["tick_ms"] > 0)  # the first tick's saves are done
                    self.assertEqual(v["views"]["members"], [])
                    a.terminate()
                    with open(path + ".BAK", "rb") as f:
                        self.assertEqual(f.read(), backup, "run %d" % run)
                    os.remove(a.dump)
                if damaged is not None:  # the damaged list is kept for its owner
                    with open(path + ".corrupt", encoding="utf-8", newline="") as f:
                        self.assertEqual(f.read(), damaged)

    def test_empty_data_folder_starts_with_the_defaults(self):
        self.addCleanup(os.umask, os.umask(0o022))
        a = self.app(settings=None)
        a.start(wait_port=False)
        v = a.views(lambda v: v["tick_ms"] > 0)
        self.assertFalse(v["running"])  # the default does not start the server
        self.assertEqual(v["status"][0], "Stopped")
        self.assertEqual(v["about"][0][0], "Stopped")
        a.stop()
        settings = read_ini(os.path.join(a.data, "FtpSettings.LST"))["ftpsettings"]
        self.assertEqual(settings["serverport"], "21")
        self.assertTrue(os.path.exists(os.path.join(a.data, "mainftpsettings.lst")))
        # A first save has nothing to back up: no empty backup copies.
        self.assertFalse(os.path.exists(os.path.join(a.data, "FtpSettings.LST.BAK")))
        backup = os.path.join(a.data, "FtpMembers.LST.BAK")  # the first tick saved once before
        self.assertTrue(not os.path.exists(backup) or os.path.getsize(backup) > 0)
        self.assertEqual(os.stat(a.data).st_mode & 0o777, 0o700)
        # The files with password hashes are private even when the umask is not.
        for name in ("FtpSettings.LST", "FtpMembers.LST"):
            self.assertEqual(os.stat(os.path.join(a.data, name)).st_mode & 0o777, 0o600, name)


if __name__ == "__main__":
    unittest.main()
